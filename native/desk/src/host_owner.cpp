// The host's session guard and host jobs.
#include "host_owner.h"

namespace desk {

// Admits work under one mutex and counts it, so that retire can block new entries and then sleep
// until the count is zero. Each successful enter needs one leave, which HostGuard or host_job_any
// provides. host_job reads the session number when the job is made and checks it when the job
// runs.
zh* HostOwner::enter(uint64_t epoch) {
    std::lock_guard hold(mu_);
    if (retired_ || epoch != epoch_ || host_ == nullptr) return nullptr;
    ++users_;
    return host_;
}

zh* HostOwner::enter_any() {
    std::lock_guard hold(mu_);
    if (retired_ || host_ == nullptr) return nullptr;
    ++users_;
    return host_;
}

void HostOwner::leave() {
    std::lock_guard hold(mu_);
    if (--users_ == 0) idle_.notify_all();
}

void HostOwner::set_epoch(uint64_t epoch) {
    std::lock_guard hold(mu_);
    if (!retired_) epoch_ = epoch;
}

uint64_t HostOwner::epoch() {
    std::lock_guard hold(mu_);
    return epoch_;
}

void HostOwner::retire() {
    std::unique_lock hold(mu_);
    retired_ = true;
    host_ = nullptr;
    epoch_ = 0;
    // The wait gives up the mutex so that leave can lower the count. Called from inside a counted
    // job, it would wait for itself.
    idle_.wait(hold, [this] { return users_ == 0; });
}

platform::Job host_job(const std::shared_ptr<HostOwner>& owner, HostBlock block) {
    const uint64_t epoch = owner->epoch();
    return [owner, epoch, block = std::move(block)] {
        HostGuard guard(*owner, epoch);
        if (guard) block(guard.host());
    };
}

platform::Job host_job_any(const std::shared_ptr<HostOwner>& owner, HostBlock block) {
    return [owner, block = std::move(block)] {
        zh* h = owner->enter_any();
        if (h == nullptr) return;
        block(h);
        owner->leave();
    };
}

}  // namespace desk
