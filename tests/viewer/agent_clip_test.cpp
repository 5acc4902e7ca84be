// The host's "clip-set" answer as the agent reads it: none before one came, and never a split
// character however small the buffer.
#include <cstring>

#include "desk/zv_agent.h"
#include "viewer_fixture.h"

namespace {

using namespace viewer_test;

class AgentClip : public ViewerFixture {};

TEST_F(AgentClip, TheAnswerIsCutOnAWholeCharacter) {
    zv* v = make_viewer();
    ASSERT_NE(v, nullptr);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(-1, zv_agent_clip_said(v, buf, sizeof buf));
    EXPECT_EQ('x', buf[0]);  // untouched
    {
        std::lock_guard lock(v->agent_mu);
        std::strcpy(v->clip_set, "h\xc3\xa9llo");  // h, e-acute (2 bytes), l, l, o
        v->clip_set_fresh = true;
    }
    struct Row {
        size_t capacity;
        const char* text;
    };
    for (const Row r :
         {Row{3, "h"}, Row{4, "h\xc3\xa9"}, Row{2, "h"}, Row{1, ""}, Row{16, "h\xc3\xa9llo"}}) {
        SCOPED_TRACE(r.capacity);
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(0, zv_agent_clip_said(v, buf, r.capacity));
        EXPECT_STREQ(r.text, buf);
    }
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0, zv_agent_clip_said(v, buf, 0));
    EXPECT_EQ('x', buf[0]);
}

}  // namespace
