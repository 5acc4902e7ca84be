/*
 * Runs a child process with pipes on its standard input and output and collects what it prints
 * line by line. start forks, then gives the output pipe to reader_, a thread that appends to
 * lines_ and wakes waiters through cv_. wait_line, lines and line_count read lines_ under mu_,
 * while send_line and close_stdin share stdin_ under stdin_mu_. The destructor closes the input,
 * stops a child that still runs, then joins the reader.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace itest {

ToolProcess::ToolProcess(const std::string& binary, std::vector<std::string> args,
                         std::vector<std::string> env, const std::string& stdin_line) {
    start(binary, std::move(args), std::move(env));
    send_line(stdin_line);
    close_stdin();
}

ToolProcess::ToolProcess(const std::string& binary, std::vector<std::string> args,
                         std::vector<std::string> env) {
    start(binary, std::move(args), std::move(env));
}

void ToolProcess::start(const std::string& binary, std::vector<std::string> args,
                        std::vector<std::string> env) {
    // Close-on-exec: a later child must not hold this one's standard input open.
    int out[2], in[2];
    // After a failed pipe, pid_ and stdin_ stay -1 and no reader runs, so the destructor has
    // nothing to stop or join.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so these two survive execv.
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        close(out[0]);
        close(out[1]);
        close(in[0]);
        close(in[1]);
        for (auto& e : env) putenv(e.data());
        args.insert(args.begin(), binary);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit leaves stdio buffers copied from the parent unflushed; a failed execv shows as
        // status 127.
        _exit(127);
    }
    // With this write end still open here, the reader would never see end of file.
    close(out[1]);
    close(in[0]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    reader_ = std::thread([this, f] {
        char buf[1024];
        std::string s;
        while (f && fgets(buf, sizeof buf, f)) {
            s += buf;
            // 3000 characters and a newline come as 1023, 1023 and 955 bytes; a last line without
            // a newline is kept at end of file.
            if (s.back() != '\n' && !feof(f)) continue;  // a long line arrives in pieces
            if (s.back() == '\n') s.pop_back();
            std::lock_guard<std::mutex> hold(mu_);
            lines_.push_back(std::move(s));
            s.clear();
            cv_.notify_all();
        }
        if (f) fclose(f);
        std::lock_guard<std::mutex> hold(mu_);
        output_closed_ = true;
        cv_.notify_all();
    });
}

void ToolProcess::send_line(const std::string& line) {
    const std::string out = line + "\n";
    std::lock_guard hold(stdin_mu_);
    if (stdin_ < 0 || write(stdin_, out.data(), out.size()) < 0) perror("tool stdin");
}

void ToolProcess::close_stdin() {
    std::lock_guard hold(stdin_mu_);
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
}

ToolProcess::~ToolProcess() {
    close_stdin();
    if (pid_ > 0 && wait_exit(std::chrono::milliseconds(0)) == -1) {
        kill(pid_, SIGTERM);
        wait_exit(std::chrono::milliseconds(10'000));
    }
    if (reader_.joinable()) reader_.join();
}

std::string ToolProcess::wait_line(const std::function<bool(const std::string&)>& pred,
                                   std::chrono::milliseconds limit, size_t from) {
    std::unique_lock<std::mutex> hold(mu_);
    std::string found;
    // pred runs with mu_ held, so it must not call lines() or line_count() on this object.
    cv_.wait_for(hold, limit, [&] {
        for (size_t i = from; i < lines_.size(); ++i) {
            if (pred(lines_[i])) {
                found = lines_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

int ToolProcess::wait_exit(std::chrono::milliseconds limit) {
    if (ended_) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            // A child ended by SIGTERM (15) gives 143.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // The reader may still hold its last lines.
            std::unique_lock<std::mutex> hold(mu_);
            // This wait can add up to five seconds to limit.
            cv_.wait_for(hold, std::chrono::seconds(5), [this] { return output_closed_; });
            return status_;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> ToolProcess::lines() {
    std::lock_guard<std::mutex> hold(mu_);
    return lines_;
}

size_t ToolProcess::line_count() {
    std::lock_guard<std::mutex> hold(mu_);
    return lines_.size();
}

}  // namespace itest
