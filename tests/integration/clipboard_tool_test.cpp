// The endpoint tool's clipboards on two private X servers, through the local rendezvous service:
// a text copied on the viewer's desktop is the host's, acknowledged; a password is not sent; a
// file copied on the host's desktop is served by the viewer's file place to halvane-place-client
// only, and a fetch under way ends with the session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desk/place_client.h"
#include "platform/uri_list.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "support/child_process.h"
#include "support/pattern_bytes.h"
#include "support/x_selection_owner.h"
#include "support/xvfb_server.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

class ClipboardTool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!host_x_.ok() || !viewer_x_.ok()) GTEST_SKIP() << "no X server: " << host_x_.error();
        rv_ = std::make_unique<itest::RendezvousProcess>(dir_.sub("rv"));
        ASSERT_TRUE(rv_->running());
        const std::string service = "127.0.0.1:" + std::to_string(rv_->port());
        host_ = std::make_unique<itest::ToolProcess>(
            HALVANE_ENDPOINT_BIN,
            std::vector<std::string>{"host", "--rv", service, "--state", dir_.sub("host"),
                                     "--password-stdin", "--clipboard"},
            std::vector<std::string>{host_x_.env()}, "pw");
        const std::string id =
            host_->wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(std::filesystem::create_directory(place_));
        std::filesystem::permissions(place_, std::filesystem::perms::owner_all);
        viewer_ = std::make_unique<itest::ToolProcess>(
            HALVANE_ENDPOINT_BIN,
            std::vector<std::string>{"viewer", "--rv", service, "--state", dir_.sub("viewer"),
                                     "--target", id.substr(9), "--password-stdin", "--clipboard",
                                     "--place", place_, "--place-peer", HALVANE_PLACE_CLIENT_BIN},
            std::vector<std::string>{viewer_x_.env()}, "pw");
        ASSERT_FALSE(viewer_->wait_line([](const std::string& l) { return l == "session up"; }, 20s)
                         .empty());
        ASSERT_FALSE(
            host_->wait_line([](const std::string& l) { return l == "session up"; }, 20s).empty());
    }

    // xclip on a display's clipboard; its output.
    std::string xclip(const test_support::XvfbServer& x, const std::string& args) {
        const std::string out = dir_.sub("xclip.out");
        test_support::ChildProcess c;
        EXPECT_TRUE(c.start({"sh", "-c", "exec xclip -selection clipboard " + args + " >" + out},
                            {x.env()}));
        EXPECT_EQ(c.wait_exit(), 0);
        std::ifstream in(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Copies `text` on the display as another program would (xclip stays the owner).
    void copy(const test_support::XvfbServer& x, const std::string& text,
              const std::string& type = "") {
        const std::string in = dir_.sub("xclip.in");
        std::ofstream(in, std::ios::binary) << text;
        test_support::ChildProcess c;
        ASSERT_TRUE(c.start(
            {"sh", "-c",
             "exec xclip -selection clipboard" + (type.empty() ? "" : " -t " + type) + " <" + in},
            {x.env()}));
        ASSERT_EQ(c.wait_exit(), 0);  // xclip goes to the background itself
    }
    // halvane-place-client's lines and exit status.
    std::pair<std::vector<std::string>, int> client(std::vector<std::string> args) {
        args.insert(args.begin(), place_ + "/s");
        // Nothing is written to its input: it may have ended already, and the write would kill
        // this process.
        itest::ToolProcess c(HALVANE_PLACE_CLIENT_BIN, args, {});
        const int rc = c.wait_exit(60s);
        return {c.lines(), rc};
    }
    bool wait_for(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    size_t viewer_lines(const std::string& line) {
        size_t n = 0;
        for (const auto& l : viewer_->lines()) n += l == line;
        return n;
    }

    itest::TempDir dir_{"zn_clip_tool"};
    test_support::XvfbServer host_x_, viewer_x_;
    std::unique_ptr<itest::RendezvousProcess> rv_;
    std::unique_ptr<itest::ToolProcess> host_, viewer_;
    std::string place_ = dir_.sub("place");
};

TEST_F(ClipboardTool, TextsCrossAcknowledgedAndPasswordsStay) {
    copy(viewer_x_, "abc");
    ASSERT_FALSE(
        viewer_
            ->wait_line([](const std::string& l) { return l == "control clip-set text 1a47e90b"; },
                        20s)
            .empty());
    EXPECT_EQ(xclip(host_x_, "-o"), "abc");

    // A password manager's copy: the host's clipboard keeps "abc" and nothing is acknowledged.
    test_support::XSelectionOwner secret(
        viewer_x_.display(), "CLIPBOARD",
        {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    ASSERT_TRUE(secret.ok());
    ASSERT_TRUE(wait_for([&] { return secret.asked("TARGETS") > 0; }))
        << "the bridge looked at it\n"
        << testing::PrintToString(viewer_->lines());
    copy(viewer_x_, "second");  // a plain copy after it shows that the bridge kept looking
    ASSERT_FALSE(viewer_
                     ->wait_line(
                         [](const std::string& l) {
                             return starts_with(l, "control clip-set text ") &&
                                    l != "control clip-set text 1a47e90b";
                         },
                         20s)
                     .empty());
    EXPECT_EQ(xclip(host_x_, "-o"), "second");
    EXPECT_EQ(secret.asked("UTF8_STRING"), 0) << "the password was never read";
}

TEST_F(ClipboardTool, AFileCopiedOnTheHostIsServedToTheExtensionOnly) {
    const std::string file = dir_.sub("report.bin");
    const std::string bytes = test_support::pattern_bytes(2'500'000, 3);
    std::ofstream(file, std::ios::binary) << bytes;
    copy(host_x_, platform::file_uri(file) + "\r\n", "text/uri-list");
    std::vector<std::string> state;
    ASSERT_TRUE(wait_for([&] {
        auto [lines, rc] = client({"state"});
        state = lines;
        return rc == 0 && !lines.empty() && lines[0].find("report.bin") != std::string::npos;
    }));
    EXPECT_NE(state[0].find(R"("tops":[{"k":0,"name":"report.bin","kind":"file","size":2500000}])"),
              std::string::npos)
        << state[0];
    auto [lines, rc] = client({"fetch", "1", "k=0", place_ + "/f/report.bin"});
    EXPECT_EQ(rc, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(starts_with(lines.back(), R"({"done":1,"mtime":)")) << lines.back();
    std::ifstream in(place_ + "/f/report.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

    // Anybody else is closed without a word.
    std::vector<std::string> got;
    EXPECT_EQ(desk::place::ask_place(place_ + "/s", R"({"op":"state"})",
                                     [&](const std::string& l) { got.push_back(l); }),
              desk::place::Asked::unanswered);
    EXPECT_TRUE(got.empty());
}

TEST_F(ClipboardTool, EndingTheSessionDuringALargeFetchAnswersSessionWithinASecond) {
    const std::string file = dir_.sub("big.bin");
    {
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);  // 1 GiB, sparse
        ::close(fd);
    }
    copy(host_x_, platform::file_uri(file) + "\r\n", "text/uri-list");
    ASSERT_TRUE(wait_for([&] {
        const auto lines = client({"state"}).first;
        return !lines.empty() && lines[0].find("big.bin") != std::string::npos;
    }));
    itest::ToolProcess fetch(HALVANE_PLACE_CLIENT_BIN,
                             {place_ + "/s", "fetch", "1", "i=1", place_ + "/f/big.bin"}, {});
    ASSERT_FALSE(
        fetch.wait_line([](const std::string& l) { return starts_with(l, R"({"got":)"); }, 20s)
            .empty());
    host_.reset();  // the host ends, and with it the session
    ASSERT_FALSE(
        viewer_->wait_line([](const std::string& l) { return l == "session down"; }, 10s).empty());
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch.wait_exit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);
    EXPECT_EQ(fetch.lines().back(), R"({"error":"session"})");
    EXPECT_FALSE(std::filesystem::exists(place_ + "/f/big.bin")) << "the part is removed";
}

}  // namespace
