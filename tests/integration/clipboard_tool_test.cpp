// The endpoint tool's clipboards on two private X servers, through the local rendezvous service:
// a text copied on the viewer's desktop is the host's, acknowledged; a password is not sent; a
// file copied on the host's desktop is served by the viewer's file place to halvane-place-client
// only, and a fetch under way ends with the session.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desk/place.h"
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

// With a start position of 0, rfind can match at index 0 only, so this tests the prefix without
// searching the rest. A string shorter than the prefix gives false.
bool starts_with(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

// Brings a whole session up before each test body: the rendezvous service, then the host, then the
// viewer. The id that the host prints becomes the viewer's target, so the host has to be
// registered first. Tests then act on one X display and watch the other, or the place folder, for
// the effect.
class ClipboardTool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!host_x_.ok() || !viewer_x_.ok()) GTEST_SKIP() << "no X server: " << host_x_.error();
        rv_ = std::make_unique<itest::RendezvousProcess>(dir_.sub("rv"));
        ASSERT_TRUE(rv_->running());
        const std::string service = "127.0.0.1:" + std::to_string(rv_->port());
        std::vector<std::string> host_args{"host",           "--rv",       service, "--state",
                                           dir_.sub("host"), "--password-stdin", "--clipboard"};
        // The hooks are called from here and not from a constructor, where a derived fixture's
        // override would not be reached yet.
        for (auto& a : host_extra()) host_args.push_back(std::move(a));
        host_ = std::make_unique<itest::ToolProcess>(HALVANE_ENDPOINT_BIN, host_args,
                                                     std::vector<std::string>{host_x_.env()}, "pw");
        // An empty line means that none came in time. It must be caught before the substr(9)
        // below, which drops the nine characters of "status 1 " to leave the id and would throw on
        // an empty string.
        const std::string id =
            host_->wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
        ASSERT_FALSE(id.empty());
        // create_directory returns false for a folder that is already there, so this also demands
        // a fresh one. It exists, open to its owner alone, before the viewer is told to use it.
        ASSERT_TRUE(std::filesystem::create_directory(place_));
        std::filesystem::permissions(place_, std::filesystem::perms::owner_all);
        std::vector<std::string> viewer_args{"viewer",   "--rv",          service,
                                             "--state",  dir_.sub("viewer"), "--target",
                                             id.substr(9), "--password-stdin", "--clipboard",
                                             "--place",  place_};
        for (auto& a : place_extra()) viewer_args.push_back(std::move(a));
        viewer_ = std::make_unique<itest::ToolProcess>(HALVANE_ENDPOINT_BIN, viewer_args,
                                                       std::vector<std::string>{viewer_x_.env()},
                                                       "pw");
        // Both ends must report the session before a test body runs, so no test copies anything
        // while only one side is connected.
        ASSERT_FALSE(viewer_->wait_line([](const std::string& l) { return l == "session up"; }, 20s)
                         .empty());
        ASSERT_FALSE(
            host_->wait_line([](const std::string& l) { return l == "session up"; }, 20s).empty());
    }

    virtual std::vector<std::string> host_extra() { return {}; }
    // Names the one program the viewer's place is to answer. An override replaces this pair and
    // does not add to it.
    virtual std::vector<std::string> place_extra() {
        return {"--place-peer", HALVANE_PLACE_CLIENT_BIN};
    }

    // xclip on a display's clipboard; its output.
    std::string xclip(const test_support::XvfbServer& x, const std::string& args) {
        const std::string out = dir_.sub("xclip.out");
        test_support::ChildProcess c;
        // exec puts xclip in the shell's place, so the exit status checked below is xclip's own.
        // The shell splits args into words, and its redirection empties the file left by an
        // earlier call.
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
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before xclip opens it.
        std::ofstream(in, std::ios::binary) << text;
        test_support::ChildProcess c;
        // With no type xclip offers plain text. With "text/uri-list" it offers the same bytes as a
        // file list, which is how the tests copy files.
        ASSERT_TRUE(c.start(
            {"sh", "-c",
             "exec xclip -selection clipboard" + (type.empty() ? "" : " -t " + type) + " <" + in},
            {x.env()}));
        ASSERT_EQ(c.wait_exit(), 0);  // xclip goes to the background itself
    }
    // halvane-place-client's lines and exit status.
    std::pair<std::vector<std::string>, int> client(std::vector<std::string> args) {
        // The place's socket goes in front of the command, so client({"state"}) runs the program
        // with PLACE/s and then state.
        args.insert(args.begin(), place_ + "/s");
        // Nothing is written to its input: it may have ended already, and the write would kill
        // this process.
        itest::ToolProcess c(HALVANE_PLACE_CLIENT_BIN, args, {});
        // The exit is waited for first, so the lines returned are those of a finished run.
        const int rc = c.wait_exit(60s);
        return {c.lines(), rc};
    }
    // Runs pred at least once and then about every 20 ms. The limit is looked at only between
    // runs, so a slow pred can overrun it; a pred that starts a process must bound its own wait.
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

    // Members are destroyed in reverse order, so the order here matters: the viewer and the host
    // end before the rendezvous service and the X servers they use, and the folder goes last.
    // place_ is built from dir_ and has to stay below it.
    itest::TempDir dir_{"zn_clip_tool"};
    test_support::XvfbServer host_x_, viewer_x_;
    std::unique_ptr<itest::RendezvousProcess> rv_;
    std::unique_ptr<itest::ToolProcess> host_, viewer_;
    std::string place_ = dir_.sub("place");
};

TEST_F(ClipboardTool, TextsCrossAcknowledgedAndPasswordsStay) {
    copy(viewer_x_, "abc");
    // The acknowledgement is waited for before the host's clipboard is read, since a read straight
    // after the copy could come before the text has crossed.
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
    // Without this wait the next copy could take the clipboard before the bridge had seen the
    // secret, and the zero count at the end would prove nothing.
    ASSERT_TRUE(wait_for([&] { return secret.asked("TARGETS") > 0; }))
        << "the bridge looked at it\n"
        << testing::PrintToString(viewer_->lines());
    copy(viewer_x_, "second");  // a plain copy after it shows that the bridge kept looking
    ASSERT_FALSE(viewer_
                     ->wait_line(
                         [](const std::string& l) {
                             // The first copy's acknowledgement has the same prefix, so it is
                             // excluded by its full text; otherwise that earlier line could
                             // satisfy the wait.
                             return starts_with(l, "control clip-set text ") &&
                                    l != "control clip-set text 1a47e90b";
                         },
                         20s)
                     .empty());
    EXPECT_EQ(xclip(host_x_, "-o"), "second");
    // Asked last, so the count covers the whole time the secret was on offer and the copy that
    // replaced it.
    EXPECT_EQ(secret.asked("UTF8_STRING"), 0) << "the password was never read";
}

TEST_F(ClipboardTool, AFileCopiedOnTheHostIsServedToTheExtensionOnly) {
    const std::string file = dir_.sub("report.bin");
    const std::string bytes = test_support::pattern_bytes(2'500'000, 3);
    std::ofstream(file, std::ios::binary) << bytes;
    // The text/uri-list format ends each line with CR LF, hence the suffix after the URI.
    copy(host_x_, platform::file_uri(file) + "\r\n", "text/uri-list");
    std::vector<std::string> state;
    // Each round runs a new client process, as the file list takes time to cross. The last answer
    // is kept outside the lambda for the check below, and lines[0] is read only once the list is
    // known not to be empty.
    ASSERT_TRUE(wait_for([&] {
        auto [lines, rc] = client({"state"});
        state = lines;
        return rc == 0 && !lines.empty() && lines[0].find("report.bin") != std::string::npos;
    }));
    // Only this fragment is compared, so other fields of the answer are free to change. The size
    // is that of the 2,500,000 bytes written above.
    EXPECT_NE(state[0].find(R"("tops":[{"k":0,"name":"report.bin","kind":"file","size":2500000}])"),
              std::string::npos)
        << state[0];
    // k=0 repeats the "k":0 that the state answer gave for report.bin.
    auto [lines, rc] = client({"fetch", "1", "k=0", place_ + "/f/report.bin"});
    EXPECT_EQ(rc, 0);
    ASSERT_FALSE(lines.empty());
    // The final line is matched by its prefix because the modification time after it differs from
    // run to run.
    EXPECT_TRUE(starts_with(lines.back(), R"({"done":1,"mtime":)")) << lines.back();
    std::ifstream in(place_ + "/f/report.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

    // Anybody else is closed without a word.
    std::vector<std::string> got;
    // Here the test process itself asks, and it is not the program given as --place-peer. The same
    // question that client() got answered must bring no line at all.
    EXPECT_EQ(desk::place::ask_place(place_ + "/s", R"({"op":"state"})",
                                     [&](const std::string& l) { got.push_back(l); }),
              desk::place::Asked::unanswered);
    EXPECT_TRUE(got.empty());
}

TEST_F(ClipboardTool, EndingTheSessionDuringALargeFetchAnswersSessionWithinASecond) {
    const std::string file = dir_.sub("big.bin");
    {
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        // ftruncate sets the length without writing data, so the file costs almost no disk space
        // yet is large enough for the fetch to be still running when the host ends.
        ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);  // 1 GiB, sparse
        ::close(fd);
    }
    copy(host_x_, platform::file_uri(file) + "\r\n", "text/uri-list");
    ASSERT_TRUE(wait_for([&] {
        const auto lines = client({"state"}).first;
        return !lines.empty() && lines[0].find("big.bin") != std::string::npos;
    }));
    // Started directly because client() returns only after the exit, and this fetch has to be
    // under way while the host is stopped.
    itest::ToolProcess fetch(HALVANE_PLACE_CLIENT_BIN,
                             {place_ + "/s", "fetch", "1", "i=1", place_ + "/f/big.bin"}, {});
    // The first progress line proves that bytes are moving, so the session is cut in the middle of
    // the transfer and not before it.
    ASSERT_FALSE(
        fetch.wait_line([](const std::string& l) { return starts_with(l, R"({"got":)"); }, 20s)
            .empty());
    host_.reset();  // the host ends, and with it the session
    ASSERT_FALSE(
        viewer_->wait_line([](const std::string& l) { return l == "session down"; }, 10s).empty());
    // The clock starts when the viewer reports the end, so the time it takes to notice that the
    // host is gone does not count.
    const auto ended = std::chrono::steady_clock::now();
    // The wait is longer than the second allowed below, so a slow end still shows its exit status
    // and fails on the time alone. A lost session is reported in the last line while the status
    // stays 0.
    EXPECT_EQ(fetch.wait_exit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 1s);
    EXPECT_EQ(fetch.lines().back(), R"({"error":"session"})");
    EXPECT_FALSE(std::filesystem::exists(place_ + "/f/big.bin")) << "the part is removed";
}

}  // namespace

namespace {

// The viewer's place starts the real extension, mounted on DIR/m; the host is the host context
// of its display.
class ClipboardMount : public ClipboardTool {
  protected:
    void SetUp() override {
        // These checks come before the base set-up, so a machine without FUSE skips the test
        // before any session is started.
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
        if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no fusermount3";
        }
        // Kept last: a skip or a failed assertion inside it returns only from the base method, and
        // code placed after it would still run.
        ClipboardTool::SetUp();
    }
    // Also runs after a skipped set-up, when viewer_ is null and reset does nothing. The mount is
    // waited out here because dir_, which holds it, is destroyed afterwards.
    void TearDown() override {
        // The extension goes with the viewer, and its mount with it.
        viewer_.reset();
        EXPECT_TRUE(wait_for([&] { return !desk::place::is_mounted(place_ + "/m"); }));
    }
    std::vector<std::string> host_extra() override { return {"--display", host_x_.display()}; }
    std::vector<std::string> place_extra() override {
        return {"--place-peer", HALVANE_FILES_EXTENSION_BIN, "--place-mount"};
    }
    // The viewer's clipboard files, once they name `want`.
    bool pasted(const std::string& want) {
        const std::string out = dir_.sub("uris");
        // The shell empties the output file before xclip starts, so a failed round leaves nothing
        // and an older list cannot match by mistake.
        return wait_for([&] {
            // Nothing may be there yet: xclip's failure is no error.
            test_support::ChildProcess c;
            c.start({"sh", "-c",
                     "xclip -selection clipboard -t text/uri-list -o >" + out + " 2>/dev/null"},
                    {viewer_x_.env()});
            c.wait_exit();
            return itest::read_all(out).find(want) != std::string::npos;
        });
    }
    // The running extension's process id, or 0.
    pid_t extension() {
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            // With an error code, entries that have no exe link or may not be read are passed over
            // instead of throwing.
            std::error_code ec;
            const auto exe = std::filesystem::read_symlink(e.path() / "exe", ec);
            // The command line must name this test's place too, so an extension belonging to
            // another run on the same machine is not taken.
            if (!ec && exe == std::filesystem::path(HALVANE_FILES_EXTENSION_BIN) &&
                itest::read_all(e.path() / "cmdline").find(place_) != std::string::npos) {
                return static_cast<pid_t>(std::stol(e.path().filename()));
            }
        }
        return 0;
    }
    int errno_of_stat(const std::string& path) {
        struct stat st {};
        // errno is read only after a failed stat, so a stale value is never returned; 0 means that
        // the path exists.
        return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
    }
};

TEST_F(ClipboardMount, AFolderCopiedOnTheHostIsPastedFromTheMount) {
    const std::string tree = dir_.sub("shared");
    std::filesystem::create_directories(tree + "/inner");
    std::ofstream(tree + "/one.bin", std::ios::binary) << test_support::pattern_bytes(700'000, 1);
    std::ofstream(tree + "/inner/two.txt", std::ios::binary) << "two";
    copy(host_x_, platform::file_uri(tree) + "\r\n", "text/uri-list");
    // The first copy is expected under c1 and the one after the restart under c2.
    ASSERT_TRUE(pasted(platform::file_uri(place_ + "/m/c1/shared")))
        << testing::PrintToString(viewer_->lines());
    const std::string out = dir_.sub("out");
    test_support::ChildProcess cp;
    // The target does not exist yet, so cp makes it the copy of shared itself and not a folder
    // around it, and diff compares like with like. Either command failing makes the status
    // non-zero.
    ASSERT_TRUE(cp.start({"sh", "-c", "cp -r '" + place_ + "/m/c1/shared' '" + out +
                                          "' && diff -r '" + tree + "' '" + out + "'"}));
    EXPECT_EQ(cp.wait_exit(), 0);

    // The extension killed: the next copy starts it again, and it reads.
    const pid_t ext = extension();
    // Must stop the test on 0: kill with process id 0 would signal the test's own process group.
    ASSERT_GT(ext, 0);
    ::kill(ext, SIGKILL);
    const std::string file = dir_.sub("again.txt");
    std::ofstream(file, std::ios::binary) << "again";
    copy(host_x_, platform::file_uri(file) + "\r\n", "text/uri-list");
    ASSERT_TRUE(pasted(platform::file_uri(place_ + "/m/c2/again.txt")))
        << testing::PrintToString(viewer_->lines());
    EXPECT_EQ(itest::read_all(place_ + "/m/c2/again.txt"), "again");

    // The session ends: its copies leave the mount.
    host_.reset();
    ASSERT_FALSE(
        viewer_->wait_line([](const std::string& l) { return l == "session down"; }, 10s).empty());
    // ENOENT is asked for by name because a mount whose process has died fails with ENOTCONN
    // instead, which would not show that the copy was taken away.
    EXPECT_TRUE(wait_for([&] { return errno_of_stat(place_ + "/m/c1") == ENOENT; }, 2s));
}

}  // namespace
