/*
 * Starts a second, detached copy of the running program. start finds its own path, has prepare
 * describe the child's descriptors, signals and session, then spawns it and leaves a background
 * thread to collect its exit status. Success means only that the process was created, not that it
 * serves its socket yet.
 */
#include "mcp/bridge/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace mcp::launch {
namespace {

std::string own_exe() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path silently, so a completely filled buffer counts as cut off and
    // gives no path.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

// Spawn attributes and file actions, released however the start ends.
struct Spawn {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    Spawn() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;
};

bool prepare(Spawn& s) {
    for (int fd = 0; fd < 3; ++fd) {
        if (posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
            return false;
        }
    }
    // Actions run in the order added, so 0 to 2 are already on /dev/null when everything from 3 up
    // is closed.
    if (posix_spawn_file_actions_addclosefrom_np(&s.actions, 3) != 0) return false;
    // The bridge ignores SIGPIPE; the application starts with every signal as usual.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Ignored signals stay ignored across exec, hence the reset to defaults; the mask and the
    // defaults take effect only with their flags set.
    return posix_spawnattr_setsigmask(&s.attr, &none) == 0 && posix_spawnattr_setsigdefault(&s.attr, &all) == 0 &&
           posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

}  // namespace

bool start() {
    std::string exe = own_exe();
    if (exe.empty()) return false;
    Spawn s;
    if (!prepare(s)) return false;
    std::string hidden = "--hidden";
    char* argv[] = {exe.data(), hidden.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.c_str(), &s.actions, &s.attr, argv, environ) != 0) return false;
    // Reaped when it ends, so that a quitting application leaves no zombie that looks alive.
    try {
        // pid is captured by value because start may return before waitpid does. When no thread
        // can be created, the start still counts as done.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
    }
    return true;
}

}  // namespace mcp::launch
