/*
 * Runs a service as a child and collects its standard output through a pipe. The constructor
 * blocks until the announcing line or the end of output, then hands the stream to a thread that
 * appends later lines under the mutex and wakes waiters. The lines before the announcement are
 * written before that thread starts, so they are read without the lock.
 */
#include "service_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace itest {

ServiceProcess::ServiceProcess(const std::string& binary, const std::string& state_dir,
                               std::vector<std::string> extra) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--state", state_dir};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached when execv fails; _exit leaves without running the parent's exit handlers in the
        // forked copy.
        _exit(127);
    }
    // While the parent held this end, the reads below would never see the end of output.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512];
    constexpr const char* kPrefix = "listening on ";
    while (f && fgets(line, sizeof line, f)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.rfind(kPrefix, 0) == 0) {
            listening_ = text.substr(std::strlen(kPrefix));
            break;
        }
        before_.push_back(std::move(text));
    }
    // Whatever the service prints later is read as it comes, so that it never blocks on a full
    // pipe.
    if (f) {
        drain_ = std::thread([this, f] {
            char buf[512];
            std::string piece;
            while (fgets(buf, sizeof buf, f)) {
                piece += buf;
                // A line longer than the buffer arrives in pieces, joined until its newline comes.
                if (piece.back() != '\n') continue;
                piece.pop_back();
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(std::move(piece));
                }
                piece.clear();
                printed_.notify_all();
            }
            fclose(f);
        });
    }
}

std::string ServiceProcess::announced(const std::string& prefix) const {
    for (const auto& line : before_) {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return {};
}

std::vector<std::string> ServiceProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool ServiceProcess::wait_lines(const std::function<bool(const std::vector<std::string>&)>& pred,
                                std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // pred runs with the mutex held, so it must not call lines().
    return printed_.wait_for(lock, limit, [&] { return pred(lines_); });
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    // The child is gone by now, so its end of the pipe is closed and the thread's loop can finish.
    if (drain_.joinable()) drain_.join();
}

}  // namespace itest
