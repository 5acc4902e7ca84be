// The helper program runner.
#include "mcp/install/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

// Starts a program with posix_spawn, collects its outputs through two pipes and reports the result
// in a Ran. After the spawn one deadline covers two loops: the first polls the pipes until both
// close, the second waits for the exit status. Running out of time in either one leads to the
// group kill and the final reap.
extern char** environ;

namespace mcp::install {
namespace {

constexpr size_t kKept = 64 * 1024;

// Closes whatever is still open on every return path; -1 marks an end that is closed or was never
// opened.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

// Resetting to -1 keeps the Pipe destructor from closing a number that may since belong to another
// file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Ran run_process(const std::string& program, const std::vector<std::string>& args,
                std::chrono::milliseconds limit) {
    Ran ran;
    Pipe out, err;
    // Close-on-exec leaves the child only the copies made by dup2 as 1 and 2, not the original
    // pipe ends.
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
        ran.start_error = std::strerror(errno);
        return ran;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    ::posix_spawnattr_setpgroup(&attr, 0);
    // Blocked and ignored signals carry over exec, so the child is given an empty mask and default
    // handling.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                          POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    // While this process held a write end, the reads below would never see end of file.
    close_fd(out.fd[1]);
    close_fd(err.fd[1]);
    // posix_spawn returns the error number itself, so errno is not used here.
    if (spawned != 0) {
        ran.start_error = std::strerror(spawned);
        return ran;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<std::string*, 2> kept = {&ran.out, &ran.err};
    std::array<int*, 2> fds = {&out.fd[0], &err.fd[0]};
    while (*fds[0] >= 0 || *fds[1] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ran.timed_out = true;
            break;
        }
        std::array<pollfd, 2> polled{};
        // poll skips a negative descriptor and leaves its revents at 0, so a closed pipe can keep
        // its slot.
        for (size_t i = 0; i < 2; ++i) polled[i] = {*fds[i], POLLIN, 0};
        const int n = ::poll(polled.data(), polled.size(), static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (size_t i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || polled[i].revents == 0) continue;
            char buf[8192];
            const ssize_t got = ::read(*fds[i], buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                close_fd(*fds[i]);
                continue;
            }
            auto& to = *kept[i];
            // With 60000 bytes kept and 8192 read, 5536 are added and the rest dropped. Reading
            // goes on past the cap so the child does not block on a full pipe.
            to.append(buf, std::min(static_cast<size_t>(got), kKept - std::min(kKept, to.size())));
        }
    }
    // Both outputs closed does not mean the program ended: wait out the rest of the limit.
    int status = 0;
    while (!ran.timed_out) {
        // WNOHANG gives 0 while the child still runs, which leads on to the deadline test and a 10
        // ms sleep.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ran.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return ran;
        }
        if (done < 0 && errno != EINTR) return ran;
        if (std::chrono::steady_clock::now() >= deadline) {
            ran.timed_out = true;
            break;
        }
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
    // The kill does not collect the child; without this wait it would remain a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ran;
}

}  // namespace mcp::install
