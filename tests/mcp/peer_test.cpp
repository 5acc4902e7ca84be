/*
 * Checks how the process behind a connected socket is traced to the program that started it. The
 * kernel's credentials give the bridge's pid, its parent supplies the path and working folder, and
 * the walk goes on through older ancestors until one is a known agent. Most cases run on an
 * invented proc tree, where start times and parents can be set at will, and the last tests use
 * real sockets and processes. Start times, in ticks since boot, are the guard against reused pids
 * throughout: a parent may not be younger than its child, nor the bridge younger than the accepted
 * connection.
 */
#include "mcp/peer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "mcp/peer/linux.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using mcp::peer::Found;
using mcp::peer::walk;

// One process of the invented tree. The defaults describe an ordinary program in a login session,
// so a case spells out only what it needs.
struct Proc {
    pid_t pid;
    pid_t ppid;
    uint64_t start;
    std::string exe;  // empty: no link
    // Arguments are separated by zero bytes, as in the real proc file.
    std::string cmdline;
    std::string cwd = "";
    std::string cgroup = "0::/user.slice/user-1000.slice/session-2.scope\n";
    std::string comm = "p";
};

// A made-up proc file system.
class FakeProc : public ::testing::Test {
  protected:
    void add(const Proc& p) {
        const fs::path d = root() / std::to_string(p.pid);
        fs::create_directories(d);
        // The fillers put start in field 22, where Linux keeps the start time. comm goes between
        // the parentheses unescaped, as the kernel writes it.
        std::ofstream(d / "stat")
            << p.pid << " (" << p.comm << ") S " << p.ppid
            << " 1 1 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 " << p.start
            << " 1000 100 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 1 0 0\n";
        // The link's target need not exist, since only its text matters. Adding the same pid twice
        // throws here, so tests that rebuild the tree remove it first.
        if (!p.exe.empty()) fs::create_symlink(p.exe, d / "exe");
        if (!p.cwd.empty()) fs::create_symlink(p.cwd, d / "cwd");
        std::ofstream(d / "cmdline", std::ios::binary) << p.cmdline;
        std::ofstream(d / "cgroup") << p.cgroup;
    }
    fs::path root() const { return fs::path(dir_.path()) / "proc"; }
    // The defaults suit a bridge with pid 100 that started no later than tick 1000.
    Found run(pid_t bridge = 100, uint64_t not_after = 1000) const {
        return walk(root(), bridge, not_after);
    }

    test_support::TempDir dir_;
};

// The length is explicit because a string built from the bare literal would end at the first zero
// byte.
const std::string kBridge = std::string("/usr/bin/brellix-desktop\0--mcp\0", 31);

TEST_F(FakeProc, ShellUnderEditorGivesShellFactsAndEditorAgent) {
    add({100, 90, 500, "/usr/bin/brellix-desktop", kBridge});
    // The odd comm imitates stat fields. A parser stopping at the first closing parenthesis would
    // read parent 1 instead of 80 and never reach the editor. The {} leaves this process with an
    // empty cgroup file.
    add({90,
         80,
         400,
         "/usr/bin/bash",
         std::string("bash\0", 5),
         "/home/k/proj",
         {},
         "ba) S 1 (sh"});
    add({80, 1, 300, "/usr/share/cursor/cursor", std::string("cursor\0", 7)});
    const Found f = run();
    ASSERT_FALSE(f.error);
    // Path and folder come from the direct parent, although the agent is found one step further
    // up.
    EXPECT_EQ(f.facts.path, "/usr/bin/bash");
    EXPECT_EQ(f.facts.cwd, std::optional<std::string>("/home/k/proj"));
    EXPECT_EQ(f.facts.agent, std::optional<std::string>("cursor"));
}

TEST_F(FakeProc, RefusesAdoptedBridgesAndReusedPids) {
    // Under systemd this is the cgroup of the user's own service manager. It adopts orphans much
    // as pid 1 does, but under an ordinary pid, so a check for parent 1 alone would not notice it.
    const std::string manager = "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n";
    struct Case {
        const char* name;
        std::vector<Proc> procs;
        uint64_t not_after;
        bool refused;
    };
    // The limits are tested one tick apart. A parent started at 501 is younger than its child at
    // 500, so its pid was reused, while an equal 500 is accepted because a tick is too coarse to
    // order them. A bridge started at 500 is refused when the connection was accepted at 499.
    const Case cases[] = {
        {"plain",
         {{100, 90, 500, "/usr/bin/x", kBridge}, {90, 1, 400, "/usr/bin/codex", "codex"}},
         1000,
         false},
        {"adopted by init", {{100, 1, 500, "/usr/bin/x", kBridge}}, 1000, true},
        {"no parent", {{100, 0, 500, "/usr/bin/x", kBridge}}, 1000, true},
        {"adopted by the user's service manager",
         {{100, 90, 500, "/usr/bin/x", kBridge},
          {90, 1, 10, "/usr/lib/systemd/systemd", "systemd", "/", manager}},
         1000,
         true},
        {"parent pid reused",
         {{100, 90, 500, "/usr/bin/x", kBridge}, {90, 1, 501, "/usr/bin/codex", "codex"}},
         1000,
         true},
        {"parent started in the same tick",
         {{100, 90, 500, "/x", kBridge}, {90, 1, 500, "/usr/bin/codex", ""}},
         1000,
         false},
        {"bridge pid reused after accept",
         {{100, 90, 500, "/x", kBridge}, {90, 1, 400, "/usr/bin/codex", ""}},
         499,
         true},
        {"bridge gone", {{90, 1, 400, "/usr/bin/codex", ""}}, 1000, true},
        {"parent gone", {{100, 90, 500, "/x", kBridge}}, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the "parent gone" row would still find process 90 from an earlier row.
        fs::remove_all(root());
        for (const auto& p : c.procs) add(p);
        const Found f = run(100, c.not_after);
        EXPECT_EQ(static_cast<bool>(f.error), c.refused);
        // A refusal must not hand out facts gathered before the fault was found.
        if (c.refused) {
            EXPECT_TRUE(f.facts.path.empty());
        }
    }
}

TEST_F(FakeProc, WalkStopsAfterTwelveProcessesAndAtStartTimeBreaks) {
    // The parent (pid 200) and 11 ancestors match nothing; the 13th is Cursor.
    auto chain = [&](int agent_depth, uint64_t break_at) {
        fs::remove_all(root());
        add({100, 200, 1000, "/x", kBridge});
        for (int depth = 0; depth <= 13; ++depth) {
            const pid_t pid = 200 + depth;
            // Starts fall by one per step, so each ancestor is older than its child, unless depth
            // equals break_at. With 3, pid 203 starts at 2000 and its child 202 at 898, which ends
            // the walk before the agent at depth 5. The value 99 is beyond the chain and breaks
            // nothing.
            const uint64_t start = depth == static_cast<int>(break_at) ? 2000 : 900 - depth;
            add({pid, depth == 13 ? 1 : pid + 1, start,
                 depth == agent_depth ? "/opt/Cursor/cursor" : "/usr/bin/plain", "plain"});
        }
        return run(100, 5000).facts.agent;
    };
    // Depth counts from 0 at the parent, so 11 is the twelfth process.
    EXPECT_EQ(chain(11, 99), std::optional<std::string>("cursor"));  // 12th process examined
    EXPECT_EQ(chain(12, 99), std::nullopt);                          // 13th is not
    EXPECT_EQ(chain(5, 3), std::nullopt);  // an ancestor younger than its child ends the walk
}

TEST_F(FakeProc, InterpreterPathCarriesItsScript) {
    const fs::path base = fs::canonical(dir_.path());
    const fs::path pkg = base / "lib/node_modules/@anthropic-ai/claude-code";
    fs::create_directories(pkg);
    fs::create_directories(base / "proj");
    std::ofstream(pkg / "cli.js") << "//";
    std::ofstream(base / "proj/tool.ts") << "//";
    // The link's own name says nothing about a script; only its resolved target shows the package
    // path that identifies the agent.
    fs::create_symlink(pkg / "cli.js", base / "claude");
    struct Case {
        const char* name;
        std::string exe;
        std::string cmdline;
        std::string path;
        std::optional<std::string> agent;
    };
    const std::string cwd = (base / "proj").string();
    // The script is the first argument left after options, empty arguments and deno's run,
    // resolved against the process's own folder. With -c there is no script file, and a script
    // that doesn't exist is left out, so both keep the bare path. The codex row has tool.ts on
    // disk, yet it is ignored because codex is no interpreter.
    const Case cases[] = {
        {"node through a link", "/usr/bin/node",
         std::string("node\0--no-warnings\0../claude\0", 28),
         "/usr/bin/node " + (pkg / "cli.js").string(), "claude-code"},
        {"node by package path", "/usr/bin/node",
         std::string("node\0", 5) + (pkg / "cli.js").string(),
         "/usr/bin/node " + (pkg / "cli.js").string(), "claude-code"},
        {"deno run with flags", "/usr/bin/deno", std::string("deno\0run\0-A\0tool.ts\0", 20),
         "/usr/bin/deno " + cwd + "/tool.ts", std::nullopt},
        {"python3.11", "/usr/bin/python3.11", std::string("python3\0\0tool.ts", 16),
         "/usr/bin/python3.11 " + cwd + "/tool.ts", std::nullopt},
        {"interactive shell", "/usr/bin/zsh", "-zsh", "/usr/bin/zsh", std::nullopt},
        {"inline code", "/usr/bin/dash", std::string("sh\0-c\0exec x\0", 14), "/usr/bin/dash",
         std::nullopt},
        {"missing script", "/usr/bin/bash", std::string("bash\0gone.sh", 12), "/usr/bin/bash",
         std::nullopt},
        {"not an interpreter", "/usr/bin/codex", std::string("codex\0tool.ts", 13),
         "/usr/bin/codex", "codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        add({100, 90, 500, "/x", kBridge});
        add({90, 1, 400, c.exe, c.cmdline, cwd});
        const Found f = run();
        ASSERT_FALSE(f.error);
        EXPECT_EQ(f.facts.path, c.path);
        EXPECT_EQ(f.facts.agent, c.agent);
    }
}

TEST_F(FakeProc, UnreadableFactsDegrade) {
    add({100, 90, 500, "/x", kBridge});
    // This parent has neither an exe nor a cwd link. That is no error: the walk succeeds and the
    // facts stay empty.
    add({90, 1, 400, "", ""});
    const Found f = run();
    ASSERT_FALSE(f.error);
    EXPECT_EQ(f.facts.path, "");  // the server refuses an empty path
    EXPECT_EQ(f.facts.cwd, std::nullopt);
    EXPECT_EQ(f.facts.agent, std::nullopt);
    // The final zero byte ends the last argument and must not add an empty one.
    EXPECT_EQ(mcp::peer::platform::args_of(root(), 100),
              (std::vector<std::string>{"/usr/bin/brellix-desktop", "--mcp"}));
    EXPECT_TRUE(mcp::peer::platform::args_of(root(), 7).empty());
}

TEST(PeerCred, ReadsTheKernelRecord) {
    int fds[2];
    // This process makes both ends, so the peer the kernel names is the test itself.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    mcp::peer::Cred cred;
    // An error_code is true when it holds an error, so a false result means success.
    ASSERT_FALSE(mcp::peer::cred_of(fds[0], cred));
    EXPECT_EQ(cred.pid, ::getpid());
    EXPECT_EQ(cred.uid, ::getuid());
    ::close(fds[0]);
    ::close(fds[1]);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // A pipe is no socket, and the system's own error has to reach the caller unchanged, through
    // of() as well.
    EXPECT_EQ(mcp::peer::cred_of(pipe_fds[0], cred),
              std::error_code(ENOTSOCK, std::generic_category()));
    EXPECT_EQ(mcp::peer::of(pipe_fds[0]).error, std::error_code(ENOTSOCK, std::generic_category()));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

// A forked child connects as a bridge would: the kernel's record names it, and its parent is this
// test program.
TEST(PeerRealProc, ConnectedChildNamesThisProgram) {
    test_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.sub("s");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that the zeroed address keeps a terminator after the path.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the fork, so the child's connect can't come too early.
    ASSERT_EQ(::listen(listener, 1), 0);
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(hold[1]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        char byte;
        // The child waits on the pipe, because its proc entry has to exist while the test reads
        // it.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            (void)!::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(hold[0]);
    const int conn = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    // Taken after accept, so the child's start can't be later than this limit.
    const uint64_t accepted = mcp::peer::platform::boot_ticks_now();
    mcp::peer::Cred cred;
    ASSERT_FALSE(mcp::peer::cred_of(conn, cred));
    EXPECT_EQ(cred.pid, child);
    const Found f = mcp::peer::of(conn, accepted);
    ::close(hold[1]);  // lets the child end
    ::waitpid(child, nullptr, 0);
    ::close(conn);
    ::close(listener);
    // Checked only after the child is reaped and the sockets are closed, so a failure here leaves
    // nothing behind.
    ASSERT_FALSE(f.error) << f.error.message();
    EXPECT_EQ(f.facts.path, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(f.facts.cwd, std::optional<std::string>(fs::current_path().string()));
}

// A real process tree: a program named "claude" started in a work folder runs a sleeping child,
// which stands in for the bridge.
TEST(PeerRealProc, IdentifiesAndRefusesOrphans) {
    test_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "bin");
    fs::create_directories(base / "work");
    // Recognition goes by the executable's path, so a shell copied under this name passes for the
    // agent while still taking -c.
    fs::copy_file("/bin/sh", base / "bin/claude");
    fs::permissions(base / "bin/claude", fs::perms::owner_all);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        // The shell prints the pid of its background sleep, then stays in wait, so it remains the
        // parent during the first walk.
        if (::chdir((base / "work").c_str()) == 0) {
            ::execl((base / "bin/claude").c_str(), "claude", "-c", "/bin/sleep 60 & echo $!; wait",
                    nullptr);
        }
        ::_exit(127);
    }
    ::close(out[1]);
    // One byte of the zeroed buffer is kept back, which leaves the text terminated for stol. stol
    // stops at the newline that echo adds.
    char buf[32] = {};
    const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    ASSERT_GT(n, 0);
    const pid_t bridge = static_cast<pid_t>(std::stol(buf));

    const Found f = walk("/proc", bridge, mcp::peer::platform::boot_ticks_now());
    ASSERT_FALSE(f.error) << f.error.message();
    EXPECT_EQ(f.facts.path, (base / "bin/claude").string());
    EXPECT_EQ(f.facts.cwd, std::optional<std::string>((base / "work").string()));
    EXPECT_EQ(f.facts.agent, std::optional<std::string>("claude-code"));

    // A process that started after the connection was accepted holds a reused pid.
    const auto st = mcp::peer::platform::stat_of("/proc", bridge);
    ASSERT_TRUE(st);
    // One tick before the bridge's start is the closest limit that must be refused.
    EXPECT_TRUE(walk("/proc", bridge, st->start - 1).error);

    // The parent exits: the bridge is adopted and no longer says who started it.
    ::kill(shell, SIGKILL);
    // Once the shell is reaped, the sleep already has its new parent, so the stat below reads the
    // final one.
    ASSERT_EQ(::waitpid(shell, nullptr, 0), shell);
    const auto adopted = mcp::peer::platform::stat_of("/proc", bridge);
    ASSERT_TRUE(adopted);
    const Found orphan = walk("/proc", bridge, mcp::peer::platform::boot_ticks_now());
    ::kill(bridge, SIGKILL);
    // A subreaper may adopt the process instead of pid 1, and then this outcome can't be expected.
    // The bridge is killed first because the skip leaves the test.
    if (adopted->ppid != 1) GTEST_SKIP() << "adopted by a subreaper, pid " << adopted->ppid;
    EXPECT_TRUE(orphan.error);
}

}  // namespace
