// The agent end to end: halvane-endpoint hosting a private X server (openbox, layouts us,ru, the
// agent test window focused) on a private session bus, and a viewer through the local rendezvous
// service that names its agent, types, and asks for the field, the tree and a layout switch; the
// person at the screen stops the agent with the stop key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "rendezvous_process.h"
#include "support/agent_desktop.h"
#include "support/build_path.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::AgentDesktop;
using test_support::ChildProcess;

bool starts_with(const std::string& s, const std::string& p) {
    return s.rfind(p, 0) == 0;
}

bool has_prefix(const std::vector<std::string>& lines, const std::string& p) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const auto& l) { return starts_with(l, p); });
}

class AgentTool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop.ok()) GTEST_SKIP() << desktop.error();
        ASSERT_TRUE(rv.running());
        ASSERT_TRUE(desktop.start_window(window, window_args(), dir.sub("window.log")));
        host = std::make_unique<itest::ToolProcess>(
            HALVANE_ENDPOINT_BIN,
            std::vector<std::string>{"host", "--rv", service(), "--state", dir.sub("host"),
                                     "--display", desktop.display(), "--ask", "accept"},
            std::vector<std::string>{}, "");
        const std::string line =
            host->wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
        ASSERT_FALSE(line.empty());
        id = line.substr(9);
    }

    std::unique_ptr<itest::ToolProcess> viewer(std::vector<std::string> extra) {
        std::vector<std::string> args = {"viewer",          "--rv",     service(), "--state",
                                         dir.sub("viewer"), "--target", id};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<itest::ToolProcess>(HALVANE_ENDPOINT_BIN, args,
                                                    std::vector<std::string>{}, "");
    }

    virtual std::vector<std::string> window_args() const { return {}; }

    std::string service() const { return "127.0.0.1:" + std::to_string(rv.port()); }

    AgentDesktop desktop;
    itest::TempDir dir{"agent_tool"};
    itest::RendezvousProcess rv{dir.sub("rv")};
    ChildProcess window;
    std::unique_ptr<itest::ToolProcess> host;
    std::string id;
};

TEST_F(AgentTool, TheAgentTypesReadsTheFieldAndTreeAndSwitchesTheLayout) {
    // The tree first: the window takes the typed keys a moment after the host posted them.
    auto v = viewer({"--for", "8", "--decode", "--input-script", "text:abc", "--agent", "Claude",
                     "--send", "inspect?=8", "--send", "field?=7", "--send", "layout-set=ru 9"});
    EXPECT_EQ(v->wait_exit(60s), 0);
    const auto lines = v->lines();
    for (const auto& l : lines) {
        if (starts_with(l, "control ") || starts_with(l, "tree 8"))
            std::printf("viewer: %s\n", l.c_str());
    }
    EXPECT_TRUE(has_prefix(lines, "control agent-state ok"));
    const auto field = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
        return starts_with(l, "control field-done 7\tedit\t");
    });
    ASSERT_NE(field, lines.end());
    EXPECT_EQ(field->substr(field->size() - 3), "abc");
    EXPECT_TRUE(has_prefix(lines, "tree 8\tok\t"));
    EXPECT_TRUE(has_prefix(lines, "control layout-done ru en,ru 9"));
}

TEST_F(AgentTool, ThePersonsStopKeyStopsTheAgentAndEndsTheSession) {
    auto v = viewer({"--for", "20", "--agent", "Claude"});
    ASSERT_FALSE(
        v->wait_line([](const std::string& l) { return starts_with(l, "control front "); }, 20s)
            .empty());
    desktop.person_chord(AgentDesktop::stop_chord());
    EXPECT_FALSE(
        v->wait_line([](const std::string& l) { return l == "control agent-state stopped"; }, 10s)
            .empty());
    // The session ends well before the viewer's own time is up.
    EXPECT_EQ(v->wait_exit(10s), 0);
}

class AgentToolPassword : public AgentTool {
  protected:
    std::vector<std::string> window_args() const override { return {"--focus", "password"}; }
};

TEST_F(AgentToolPassword, APasswordEntryIsSaidToBeOneAndItsValueIsNotRead) {
    auto v = viewer({"--for", "4", "--agent", "Claude", "--send", "field?=5"});
    EXPECT_EQ(v->wait_exit(30s), 0);
    const auto lines = v->lines();
    const auto field = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
        return starts_with(l, "control field-done 5\t");
    });
    ASSERT_NE(field, lines.end());
    EXPECT_TRUE(starts_with(*field, "control field-done 5\tedit\tpassword\t-\t-\t0\t")) << *field;
    EXPECT_EQ(field->back(), '\t') << *field;  // no value
}

}  // namespace
