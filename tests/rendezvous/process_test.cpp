// The real program on loopback: it prints where it listens and answers a hello over UDP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "harness.h"
#include "support/build_path.h"

extern char** environ;

namespace rvtest {
namespace {

// The running program, its stdout and its exit.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        args.insert(args.begin(), RENDEZVOUS_BIN);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, RENDEZVOUS_BIN, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~Program() {
        stop();
        if (out_) std::fclose(out_);
    }
    // The first line the program prints, or "" when it prints none.
    std::string line() {
        char buf[256];
        return out_ && std::fgets(buf, sizeof buf, out_) ? std::string(buf) : std::string();
    }
    // Asks the program to stop; its exit status (-1 when it did not exit normally).
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

TEST(Process, ListensOnLoopbackAndAnswersAHello) {
    TempDir dir;
    Program prog({"--listen", "127.0.0.1:0", "--state", dir.path() + "/state"});
    const std::string line = prog.line();
    unsigned port = 0, relay = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "listening on 127.0.0.1:%u relay 127.0.0.1:%u", &port, &relay), 2) << line;
    EXPECT_NE(port, 0u);
    EXPECT_NE(relay, 0u);
    EXPECT_NE(relay, port);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_in to = Ip4Addr{0x7f000001, static_cast<uint16_t>(port)}.to_sockaddr();
    const auto hello = bytes_of(rv::Hello{});
    ASSERT_EQ(::sendto(fd, hello.data(), hello.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(hello.size()));
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 10'000), 1) << "no answer within 10 s";
    uint8_t buf[2048];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    rv::CookieMsg cookie;
    EXPECT_TRUE(rv::decode({buf, static_cast<size_t>(n > 0 ? n : 0)}, cookie));
    EXPECT_EQ(prog.stop(), 0) << "a clean exit on SIGTERM";
}

TEST(Process, ReadsThePresenceBudget) {
    TempDir dir;
    for (const char* bad : {"10", "0:1", "10:0", "10:x", ":1", "10:1:1"}) {
        Program prog({"--listen", "127.0.0.1:0", "--state", dir.path(), "--presence-budget", bad});
        EXPECT_EQ(prog.line(), "") << bad;
        EXPECT_EQ(prog.stop(), 2) << bad;
    }
    Program prog({"--listen", "127.0.0.1:0", "--state", dir.path(), "--presence-budget", "1000:1000"});
    EXPECT_EQ(prog.line().rfind("listening on 127.0.0.1:", 0), 0u);
}

TEST(Process, RefusesAnAddressThatIsNotLoopback) {
    TempDir dir;
    Program prog({"--listen", "0.0.0.0:0", "--state", dir.path()});
    EXPECT_EQ(prog.line(), "");
    EXPECT_EQ(prog.stop(), 2);
}

}  // namespace
}  // namespace rvtest
