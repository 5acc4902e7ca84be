// The start-up timing on Xlib.
#include "first_frame.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "find_window.h"
#include "picture.h"

namespace fs = std::filesystem;

// Copies the inherited entries except HOME and everything starting with XDG_, then appends its
// own. The prefix match also drops variables that are not set again below, such as
// XDG_RUNTIME_DIR.
std::vector<std::string> fresh_environment(const fs::path& root) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.push_back(entry);
    }
    // Wipes `root` first, so a reused folder holds nothing from an earlier start; the caller must
    // pass one it can lose.
    fs::remove_all(root);
    for (const char* d : {"home", "data", "cache", "state", "config"}) {
        fs::create_directories(root / d);
        fs::permissions(root / d, fs::perms::owner_all);
    }
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    env.push_back("XDG_STATE_HOME=" + (root / "state").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    env.push_back("BRELLIX_RV=127.0.0.1:9");
    env.push_back("BRELLIX_API_URL=http://127.0.0.1:9");
    return env;
}

bool start_keyring(const fs::path& root) {
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    const std::string command = "HOME='" + root.string() + "' XDG_DATA_HOME='" + root.string() +
                                "' gnome-keyring-daemon --unlock --components=secrets >/dev/null";
    FILE* daemon = popen(command.c_str(), "w");
    if (!daemon) return false;
    std::random_device random;
    // The password goes in through the daemon's standard input, as 16 random hex digits after
    // "bench-". pclose then closes the pipe, which marks its end, and waits for the shell; a
    // missing daemon gives a nonzero status and so false.
    std::fprintf(daemon, "bench-%08x%08x", random(), random());
    return pclose(daemon) == 0;
}

// Xlib keeps one error handler per process, so this one outlives the object; the default handler
// would exit the program.
FrameWatch::FrameWatch() : display_(XOpenDisplay(nullptr)) {
    // A window may go between finding and reading it: a retry, not an end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

FrameWatch::~FrameWatch() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::optional<double> FrameWatch::first_frame_ms(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& env) {
    using Clock = std::chrono::steady_clock;
    auto* display = static_cast<Display*>(display_);
    // Both arrays borrow the strings of `argv` and `env` and end in the null that execve requires.
    // Filling them before the fork leaves the child with plain system calls only.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // The program's own log would drown the figures.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    std::optional<double> ms;
    bool reaped = false;
    // Looks every few milliseconds: one look reads the whole window.
    while (Clock::now() < start + std::chrono::seconds(60)) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            reaped = true;
            break;
        }
        if (const auto window = xshot::find_window(display, pid, "main")) {
            const auto picture = xshot::grab(display, *window);
            // A failed grab or a window still in one colour counts as no frame yet, and the loop
            // looks again.
            if (picture &&
                !xshot::flat(*picture, xshot::frame_extents(display, *window, *picture))) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once waited for, the pid may belong to another process and must not be signalled.
    if (reaped) return ms;
    kill(pid, SIGTERM);
    // Allows 200 x 50 ms, about 10 s, for a clean exit before SIGKILL, so one start is over before
    // the next begins.
    for (int i = 0; i < 200 && !reaped; ++i) {
        reaped = waitpid(pid, nullptr, WNOHANG) == pid;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return ms;
}
