#pragma once
// A private X server for one test: Xvfb picks a free display itself (-displayfd) and writes its
// number on a pipe, so parallel tests never race for a display number. Optionally an openbox
// window manager runs on it. Both are stopped when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace test_support {

struct XvfbOptions {
    int width = 1920;
    int height = 1080;
    int depth = 24;
    bool openbox = false;  // also start a window manager and wait until it manages the screen
};

class XvfbServer {
  public:
    explicit XvfbServer(XvfbOptions o = {}) : options_(o) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "no pipe";
            return;
        }
        const std::string screen = std::to_string(o.width) + "x" + std::to_string(o.height) + "x" +
                                   std::to_string(o.depth);
        // The child sees the pipe's writing end as fd 3 (dup2 clears close-on-exec).
        const bool started = xvfb_.start(
            {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {},
            {{fds[1], 3}});
        close(fds[1]);
        if (!started) {
            close(fds[0]);
            error_ = "Xvfb could not be started (is it installed?)";
            return;
        }
        const std::string number = read_line(fds[0], std::chrono::seconds(10));
        close(fds[0]);
        if (number.empty()) {
            error_ = "Xvfb did not announce a display";
            xvfb_.stop();
            return;
        }
        display_ = ":" + number;
        if (o.openbox && !start_openbox()) {
            xvfb_.stop();
            display_.clear();
        }
    }
    ~XvfbServer() {
        openbox_.stop();
        xvfb_.stop();
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return !display_.empty(); }
    // ":N"; empty when the server did not start.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }
    // "DISPLAY=:N", for a child's environment.
    std::string env() const { return "DISPLAY=" + display_; }
    pid_t pid() const { return xvfb_.pid(); }
    // Ends the server at once (a display that goes away under its clients).
    void kill_now() {
        openbox_.stop(SIGKILL);
        xvfb_.stop(SIGKILL);
    }

  private:
    static std::string read_line(int fd, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string text;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char c;
            const ssize_t n = read(fd, &c, 1);
            if (n <= 0) return "";
            if (c == '\n') return text;
            text.push_back(c);
        }
    }

    // openbox runs its startup command once it manages the screen: that command marks a file.
    bool start_openbox() {
        const std::string mark = marks_.sub("openbox-ready");
        if (marks_.path().empty() ||
            !openbox_.start({"openbox", "--sm-disable", "--startup", "touch " + mark}, {env()})) {
            error_ = "openbox could not be started (is it installed?)";
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (access(mark.c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() >= end || !openbox_.running()) {
                error_ = "openbox did not take the screen";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    XvfbOptions options_;
    TempDir marks_{"halvane-xvfb"};
    ChildProcess xvfb_, openbox_;
    std::string display_, error_;
};

}  // namespace test_support
