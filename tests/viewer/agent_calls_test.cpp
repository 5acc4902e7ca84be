// The viewer context's calls for an AI agent: agent mode and its word, the agent's input and
// input numbers, its clipboard record and texts, and its file offers.
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "desk/zv_agent.h"
#include "fx.h"  // the endpoint's offers
#include "viewer_fixture.h"

namespace {

using namespace viewer_test;

// Runs an agent's calls on a viewer context and checks both sides of each: what the viewer's own
// record, counters and return values say, and what arrived at a host endpoint on the fixture's
// network. SetUp makes that host with a callback that copies every file offer into the fixture,
// where the offer tests read it. Messages from the host are mostly played by calling the
// viewer_cfg callbacks directly, while anything sent to the host is checked only after run() has
// let it travel. Several tests start without a session on purpose, to see how a call fails before
// one is up.
struct HostOffer {
    uint32_t how;
    std::vector<std::string> names;
};

class AgentCalls : public ViewerFixture {
  protected:
    void SetUp() override {
        EndpointConfig c = config(ZN_ROLE_HOST, &host_seen);
        // The lambda captures nothing and ignores its user argument, so it finds the running test
        // through the static host_user. Names are copied into strings because the tests read them
        // long after the callback has returned.
        c.on_fx_offer = [](void*, const zn_fx_offer_info* o) {
            HostOffer seen{o->how, {}};
            for (uint32_t i = 0; i < o->thing_count; ++i)
                seen.names.emplace_back(o->things[i].name);
            host_user->offers.push_back(seen);
        };
        // Set before the endpoint exists, so no offer can arrive while the pointer is null or
        // still names the previous test's fixture.
        host_user = this;
        host = net.add_endpoint(c, host_addr);
        ASSERT_NE(host, nullptr);
        desk::zv_use_platform(platform());
    }

    // Reads only the record's fields: with a null buffer and capacity 0 no text is asked for.
    static AgentClipInfo clip_info(zv* v) {
        AgentClipInfo info{};
        zv_agent_clip(v, &info, nullptr, 0);
        return info;
    }

    static inline AgentCalls* host_user = nullptr;
    std::vector<HostOffer> offers;
};

InputEvent key(uint32_t code) {
    InputEvent e{};
    e.type = 3;
    e.key = code;
    e.down = 1;
    return e;
}

TEST_F(AgentCalls, EachPeriodOfAgentModeHasItsOwnOddWord) {
    zv* v = make_viewer();
    ASSERT_NE(v, nullptr);
    struct Step {
        int on;
        uint64_t word;
    };
    // The word is odd while agent mode is on and even while it is off, and repeating the current
    // state leaves it alone: on gives 1, on again 1, off 2, off again 2, on 3. A word kept from
    // the first period therefore never matches the second.
    for (const Step s : {Step{1, 1}, Step{1, 1}, Step{0, 2}, Step{0, 2}, Step{1, 3}, Step{0, 4}}) {
        SCOPED_TRACE(s.on);
        zv_set_agent(v, s.on, 1);
        EXPECT_EQ(s.word, v->agent_word.load());
    }
}

TEST_F(AgentCalls, TheFreshFlagMarksTheHostsEntriesAndOffEmptiesTheRecord) {
    zv* v = shown_and_up();
    struct Row {
        int fresh;
        int32_t marked;
    };
    for (const Row r : {Row{1, 1}, Row{0, 0}}) {
        SCOPED_TRACE(r.fresh);
        zv_set_agent(v, 1, r.fresh);
        viewer_cfg.on_clip(viewer_cfg.user, "from the host");
        char buf[32];
        AgentClipInfo info{};
        // The length leaves out the terminator: "from the host" is 13 bytes.
        EXPECT_EQ(13u, zv_agent_clip(v, &info, buf, sizeof buf));
        EXPECT_STREQ("from the host", buf);
        EXPECT_EQ(1, info.kind);
        EXPECT_EQ(r.marked, info.fresh);
        const uint64_t changes = info.changes;
        zv_set_agent(v, 0, 0);
        // Filled with x so that the empty string below must have been written by the call, not
        // left from the read above.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(0u, zv_agent_clip(v, &info, buf, sizeof buf));
        EXPECT_STREQ("", buf);
        EXPECT_EQ(0, info.kind);
        EXPECT_EQ(0, info.fresh);
        EXPECT_EQ(0u, info.offer);
        // Emptying the record counts as a change too, so a caller that compares the counter
        // notices it.
        EXPECT_EQ(changes + 1, info.changes);
    }
    // With agent mode off the host's text no longer reaches the record.
    viewer_cfg.on_clip(viewer_cfg.user, "for the clipboard");
    EXPECT_EQ(0, clip_info(v).kind);
}

TEST_F(AgentCalls, TheRecordsTextIsCutOnAWholeCharacterAndItsFullLengthReturned) {
    zv* v = shown_and_up();
    zv_set_agent(v, 1, 1);
    viewer_cfg.on_clip(viewer_cfg.user, "h\xc3\xa9llo");  // h, e-acute (2 bytes), l, l, o
    struct Row {
        size_t capacity;
        const char* text;
    };
    // The capacity includes the terminator. Capacity 3 leaves two bytes, h and half of the
    // e-acute, so the half is dropped and "h" remains; capacity 4 holds the whole character. The
    // full text is 6 bytes, so 7 is the first capacity that fits it, and 6 is returned every time.
    for (const Row r : {Row{3, "h"}, Row{4, "h\xc3\xa9"}, Row{2, "h"}, Row{1, ""},
                        Row{6, "h\xc3\xa9ll"}, Row{7, "h\xc3\xa9llo"}}) {
        SCOPED_TRACE(r.capacity);
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(6u, zv_agent_clip(v, nullptr, buf, r.capacity));
        EXPECT_STREQ(r.text, buf);
    }
    char buf[4];
    std::memset(buf, 'x', sizeof buf);
    // With capacity 0 not even a terminator may be written.
    EXPECT_EQ(6u, zv_agent_clip(v, nullptr, buf, 0));
    EXPECT_EQ('x', buf[0]);
}

TEST_F(AgentCalls, AClipboardTextGoesToTheHostAndWaitsForItsAnswer) {
    zv* v = make_viewer();
    zv_set_agent(v, 1, 0);
    // No session: the send's error comes back and the record stays.
    EXPECT_EQ(-1, zv_agent_clip_text(v, "lost"));
    EXPECT_EQ(0u, clip_info(v).changes);

    zv_show(v, &window, 0, 0, 1280, 720);
    bring_up();
    run(2'000);
    viewer_cfg.on_control(viewer_cfg.user, "clip-set", "an older answer");
    ASSERT_EQ(0, zv_agent_clip_text(v, "agent's text"));
    // The old answer is gone but an answer still counts as having come in this session.
    char said[32];
    EXPECT_EQ(0, zv_agent_clip_said(v, said, sizeof said));
    EXPECT_STREQ("", said);
    const AgentClipInfo info = clip_info(v);
    EXPECT_EQ(1, info.kind);
    // Agent mode was entered with the fresh flag 0, yet the agent's own text is marked fresh.
    EXPECT_EQ(1, info.fresh);
    EXPECT_EQ(0u, info.offer);
    // One change, from the send that worked; the failed one before the session left the counter at
    // 0.
    EXPECT_EQ(1u, info.changes);
    run(50'000);
    ASSERT_EQ(1u, host_seen.clips.size());
    EXPECT_EQ("agent's text", host_seen.clips[0]);
}

TEST_F(AgentCalls, InputGoesStraightToTheHostUnlessViewOnlyOrTheQueueIsFull) {
    zv* v = make_viewer();
    InputEvent k = key(30);
    EXPECT_EQ(0, zv_agent_input(v, &k));  // no session
    zv_show(v, &window, 0, 0, 1280, 720);
    bring_up();
    run(2'000);
    zv_set_view_only(v, 1);
    run(1'000);
    // View only gives -1, unlike the 0 for no session or a full queue; 1 means the input was
    // taken.
    EXPECT_EQ(-1, zv_agent_input(v, &k));
    zv_set_view_only(v, 0);
    run(1'000);

    const uint32_t first = zv_input_next(v);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(1, zv_agent_input(v, &k)) << i;
    EXPECT_EQ(0, zv_agent_input(v, &k));  // 64 wait for the host already
    // The refused 65th input used up no number.
    EXPECT_EQ(first + 64, zv_input_next(v));
    // The acked number is that of the first input still unanswered, so it equals zv_input_next
    // once the host has answered everything.
    EXPECT_EQ(first, zv_input_acked(v));
    run(200'000);
    EXPECT_EQ(first + 64, zv_input_acked(v));
    EXPECT_EQ(64u, host_seen.inputs.size());
    EXPECT_EQ(1, zv_agent_input(v, &k));
}

class AgentOffers : public AgentCalls {
  protected:
    std::string make_file(const std::string& name, const std::string& bytes) {
        const std::string path = state_.path() + "/" + name;
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // and closed before its path is used.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(AgentOffers, FilesAndFoldersAreOfferedAndLinksSkipped) {
    zv* v = shown_and_up();
    const std::string file = make_file("notes.txt", "hello");
    const std::string folder = state_.path() + "/Fotos";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string link = state_.path() + "/link";
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));

    const char* paths[] = {folder.c_str(), file.c_str(), link.c_str(), nullptr};
    // The count of 4 includes the null entry, which is passed over like the link and does not fail
    // the offer.
    const uint32_t id = zv_agent_offer(v, paths, 4, 0, 2, 10, 20);
    ASSERT_NE(0u, id);
    EXPECT_EQ(0u, clip_info(v).changes);  // only clipboard offers become the record
    run(50'000);
    ASSERT_EQ(1u, offers.size());
    EXPECT_EQ(2u, offers[0].how);
    EXPECT_EQ((std::vector<std::string>{"Fotos", "notes.txt"}), offers[0].names);

    const char* one[] = {file.c_str()};
    const uint32_t clip_id = zv_agent_offer(v, one, 1, 0, 1, 0, 0);
    ASSERT_NE(0u, clip_id);
    const AgentClipInfo info = clip_info(v);
    EXPECT_EQ(3, info.kind);
    EXPECT_EQ(clip_id, info.offer);
    EXPECT_EQ(1, info.fresh);
}

TEST_F(AgentOffers, WhatCannotBeOfferedGivesNoOffer) {
    zv* v = shown_and_up();
    const std::string file = make_file("a.txt", "a");
    const std::string link = state_.path() + "/link";
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
    const std::string missing = state_.path() + "/missing";
    const char* two[] = {file.c_str(), file.c_str()};
    const char* only_link[] = {link.c_str()};
    const char* only_missing[] = {missing.c_str()};
    struct Row {
        const char* what;
        const char* const* paths;
        int32_t count, picture;
    };
    // The array behind "count 4097" has two entries, so the count must be refused before any path
    // is read. Both entries are a good file, which leaves the count, or the picture flag, as the
    // only reason to refuse those rows.
    for (const Row r : {Row{"no paths", nullptr, 1, 0}, Row{"count 0", two, 0, 0},
                        Row{"count 4097", two, 4097, 0}, Row{"only a link", only_link, 1, 0},
                        Row{"a missing file", only_missing, 1, 0}, Row{"two pictures", two, 2, 1},
                        Row{"a picture not there", only_missing, 1, 1}}) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(0u, zv_agent_offer(v, r.paths, r.count, r.picture, 1, 0, 0));
    }
    EXPECT_EQ(0u, clip_info(v).changes);
}

TEST_F(AgentOffers, AnOfferThatCannotBeAnnouncedIsWithdrawn) {
    zv* v = make_viewer();  // no session
    const std::string file = make_file("a.txt", "a");
    const char* one[] = {file.c_str()};
    EXPECT_EQ(0u, zv_agent_offer(v, one, 1, 0, 1, 0, 0));
    std::lock_guard<std::mutex> hold(viewer->fx->lock);
    // A slot may be empty or hold a withdrawn offer; the lock keeps the slots still during the
    // walk.
    for (auto& o : viewer->fx->slots) EXPECT_TRUE(!o || o->withdrawn);
}

}  // namespace
