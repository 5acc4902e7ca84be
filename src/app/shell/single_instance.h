#pragma once
// One running instance per user: a lock file held for the life of the instance and a Unix socket
// beside it in the user's private runtime folder. A second launch hands its arguments and working
// directory to the running one and ends. Neither needs a session bus: programs started by AI
// clients or at login may have none.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace shell {

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstance {
  public:
    enum class Claim {
        primary,      // this process is the running instance
        handed_over,  // the running instance took the hand-over: end with status 0
        no_answer,    // the running instance did not answer within the limit: end with status 1
        failed,       // the folder or the lock could not be used
    };

    // Claims the instance `name` in `dir` (an existing folder only this user can write). On
    // `primary`, the returned object holds the instance until it goes; otherwise it is null and
    // `mine` was handed over (or not, as the claim says).
    static std::unique_ptr<SingleInstance> claim(
        const std::string& dir, const std::string& name, const Handover& mine, Claim& outcome,
        std::chrono::milliseconds limit = std::chrono::seconds(5));

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts taking hand-overs from launches of the same user; `on_handover` runs on the
    // listener's thread (post it to the main thread). Call once.
    void listen(std::function<void(Handover)> on_handover);

    const std::string& socket_path() const { return socket_path_; }

  private:
    SingleInstance(int lock_fd, int listen_fd, std::string socket_path);
    void serve(const std::function<void(Handover)>& on_handover);
    void take(int fd, const std::function<void(Handover)>& on_handover);

    int lock_fd_;
    int listen_fd_;
    int wake_[2] = {-1, -1};
    std::string socket_path_;
    std::thread listener_;
};

}  // namespace shell
