#pragma once
// A helper program started by a test (a display server, a sound server, a window manager): spawned
// with extra environment and file descriptors, stopped with SIGTERM (then SIGKILL) and reaped when
// the object goes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is looked up on PATH. env entries ("NAME=value") are added to this process's
    // environment, replacing entries of the same name. Each pair of keep_fds is (fd here, fd in the
    // child). Standard output and error go to /dev/null unless log_path names a file.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::vector<std::pair<int, int>>& keep_fds = {},
               const std::string& log_path = "") {
        std::vector<std::string> envs = merged_env(env);
        std::vector<char*> cargv, cenv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (auto& e : envs) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string out = log_path.empty() ? "/dev/null" : log_path;
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
        for (const auto& [here, there] : keep_fds)
            posix_spawn_file_actions_adddup2(&fa, here, there);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return false;
        pid_ = pid;
        return true;
    }

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Waits for the child to end by itself: its exit status, or -1 when it was not running.
    int wait_exit() {
        if (pid_ <= 0) return -1;
        int st = 0;
        const pid_t r = waitpid(pid_, &st, 0);
        pid_ = -1;
        if (r < 0) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    // SIGTERM, up to two seconds for it to end, then SIGKILL. Safe when not running.
    void stop(int first_signal = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, first_signal);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int st = 0;
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }

  private:
    static std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
        std::vector<std::string> out;
        auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string entry(*e);
            bool replaced = false;
            for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(entry);
            if (!replaced) out.push_back(entry);
        }
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }

    pid_t pid_ = -1;
};

}  // namespace test_support
