#pragma once
// The session guard of the host context. Work made for one session (host jobs, capture and sound
// callbacks, encoder output) carries that session's number and runs only while it is still the
// session that is up; the count of running work lets the host's stop wait for the last of it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/executor.h"

struct zh;

namespace desk {

class HostOwner {
  public:
    explicit HostOwner(zh* host) : host_(host) {}

    // The context when it is not retiring and `epoch` is the current session number (counted as
    // a user until leave), else nullptr.
    zh* enter(uint64_t epoch);
    // The context when it is not retiring, whichever session is up (counted as a user until
    // leave), else nullptr.
    zh* enter_any();
    void leave();
    // Session start and end: the number of the session that is up, 0 when none. Ignored once
    // retired.
    void set_epoch(uint64_t epoch);
    uint64_t epoch();
    // From now on no work enters; waits until the work inside has left.
    void retire();

  private:
    std::mutex mu_;
    std::condition_variable idle_;
    zh* host_;
    uint64_t epoch_ = 0;
    uint32_t users_ = 0;
    bool retired_ = false;
};

// A scoped pass through the guard.
class HostGuard {
  public:
    HostGuard(HostOwner& owner, uint64_t epoch) : owner_(owner), host_(owner.enter(epoch)) {}
    ~HostGuard() {
        if (host_ != nullptr) owner_.leave();
    }
    HostGuard(const HostGuard&) = delete;
    HostGuard& operator=(const HostGuard&) = delete;
    explicit operator bool() const { return host_ != nullptr; }
    zh* host() const { return host_; }

  private:
    HostOwner& owner_;
    zh* host_;
};

// The owner and the session an encoder was made for: its output of an older session is dropped.
struct HostEpoch {
    std::shared_ptr<HostOwner> owner;
    uint64_t epoch = 0;
};

using HostBlock = std::function<void(zh*)>;

// A job that runs `block` only while the session that is up now (none: until the next starts)
// is still current.
platform::Job host_job(const std::shared_ptr<HostOwner>& owner, HostBlock block);
// A job that runs `block` while the host has not stopped, in whichever session.
platform::Job host_job_any(const std::shared_ptr<HostOwner>& owner, HostBlock block);

}  // namespace desk
