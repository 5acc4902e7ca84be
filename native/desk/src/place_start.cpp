// Starting the file manager's extension: from one thread that lives as long as the process, so
// that the parent-death signal (tied to the thread that started the child) ends the extension,
// and with it its mount, only when the application ends.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "desk/place.h"

namespace desk::place {
namespace {

using namespace std::chrono_literals;

class Launcher {
  public:
    static Launcher& get() {
        // Never destroyed: its thread must outlive every start.
        static Launcher* launcher = new Launcher;
        return *launcher;
    }

    // The child's process id, or -1.
    pid_t start(std::vector<std::string> argv) {
        auto job = std::make_shared<Job>();
        job->argv = std::move(argv);
        std::unique_lock hold(mu_);
        jobs_.push_back(job);
        cv_.notify_all();
        cv_.wait(hold, [&] { return job->done; });
        return job->pid;
    }
    // Whether the child is still running (reaped here when it ended).
    bool running(pid_t pid) {
        std::lock_guard hold(mu_);
        reap_locked();
        for (pid_t p : children_) {
            if (p == pid) return true;
        }
        return false;
    }

  private:
    struct Job {
        std::vector<std::string> argv;
        pid_t pid = -1;
        bool done = false;
    };

    Launcher() {
        std::thread([this] { run(); }).detach();
    }
    void run() {
        std::unique_lock hold(mu_);
        for (;;) {
            cv_.wait_for(hold, 1s, [&] { return !jobs_.empty(); });
            reap_locked();
            while (!jobs_.empty()) {
                auto job = jobs_.front();
                jobs_.pop_front();
                job->pid = spawn(job->argv);
                if (job->pid > 0) children_.push_back(job->pid);
                job->done = true;
            }
            cv_.notify_all();
        }
    }
    void reap_locked() {
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            if (::waitpid(*it, &status, WNOHANG) == *it) {
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
    }
    static pid_t spawn(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        // The child: only calls that are safe after fork in a threaded process.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::vector<pid_t> children_;
};

}  // namespace

// The mount of an extension that was killed still stats for a while, from the attributes the
// kernel keeps, so the extension itself must answer: statfs always asks it.
bool is_mounted(const std::string& mount) {
    struct stat here {
    }, parent{};
    struct statfs fs {};
    return !mount.empty() && ::stat(mount.c_str(), &here) == 0 &&
           ::stat((mount + "/..").c_str(), &parent) == 0 && here.st_dev != parent.st_dev &&
           ::statfs(mount.c_str(), &fs) == 0;
}

std::function<bool()> extension_starter(const std::string& program, const std::string& socket,
                                        const std::string& fetched, const std::string& mount) {
    return [=] {
        const pid_t pid = Launcher::get().start(
            {program, "--socket", socket, "--fetched", fetched, "--mount", mount});
        if (pid <= 0) return false;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            if (is_mounted(mount)) return true;
            if (!Launcher::get().running(pid)) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
}

}  // namespace desk::place
