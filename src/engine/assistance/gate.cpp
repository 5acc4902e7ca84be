/*
 * Holds one claim and one phase behind a mutex and moves the phase forward a step at a time, each
 * step checking the phase it leaves. The revoked flag and the expiry are tested before the mutex
 * is taken, so a closed gate refuses without waiting. Revoking also wakes the threads that pause
 * on the gate.
 */
#include "engine/assistance/gate.h"

#include <sodium.h>

namespace engine::assistance {
namespace {

bool same_key(const std::array<uint8_t, 32>& a, const std::array<uint8_t, 32>& b) {
    // Takes the same time wherever the keys differ, unlike an ordinary comparison that stops at
    // the first unequal byte.
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string_view phase_word(Phase phase) {
    switch (phase) {
        case Phase::inviting: return "inviting";
        case Phase::claimed: return "claimed";
        case Phase::approved: return "approved";
        case Phase::active: return "active";
        case Phase::ending: return "ending";
        case Phase::ended: return "ended";
    }
    return "ended";
}

std::optional<std::string> Gate::set_claim(const Claim& claim, uint64_t now) {
    // With an expiry of 1000, a reading of 999 passes while 1000 and 0 are refused.
    if (!live(now) || claim.claim_id.empty() || claim.helper_email.empty() ||
        claim.helper_account.empty())
        return std::string("assistance-expired");
    std::lock_guard hold(mutex_);
    if (!claim_) {
        if (phase_ != Phase::inviting) return std::string("assistance-claimed");
        claim_ = claim;
        phase_ = Phase::claimed;
        return std::nullopt;
    }
    const bool open = phase_ == Phase::claimed || phase_ == Phase::approved || phase_ == Phase::active;
    // A repeat leaves the phase alone, so an approved session does not fall back to claimed. A
    // claim that differs in one field, even the e-mail, is refused.
    if (open && *claim_ == claim) return std::nullopt;
    return std::string("assistance-claimed");
}

bool Gate::admits(Phase wanted, const std::array<uint8_t, 32>& viewer_key,
                  std::string_view ticket_name, bool agent, uint64_t now) const {
    if (agent || !live(now)) return false;
    std::lock_guard hold(mutex_);
    return phase_ == wanted && claim_ && same_key(claim_->viewer_key, viewer_key) &&
           claim_->helper_account == ticket_name;
}

bool Gate::request_allowed(const std::array<uint8_t, 32>& viewer_key, std::string_view ticket_name,
                           bool agent, uint64_t now) const {
    return admits(Phase::claimed, viewer_key, ticket_name, agent, now);
}

bool Gate::activation_allowed(const std::array<uint8_t, 32>& viewer_key,
                              std::string_view ticket_name, bool agent, uint64_t now) const {
    return admits(Phase::approved, viewer_key, ticket_name, agent, now);
}

std::optional<std::string> Gate::approve(const Claim& admitted, uint64_t now) {
    if (!live(now)) return std::string("assistance-stale");
    std::lock_guard hold(mutex_);
    // The whole claim is compared, not just the key. A second approval finds the phase already
    // moved and is stale too.
    if (phase_ != Phase::claimed || !claim_ || !(*claim_ == admitted))
        return std::string("assistance-stale");
    phase_ = Phase::approved;
    return std::nullopt;
}

bool Gate::activated(const std::array<uint8_t, 32>& viewer_key, std::string_view ticket_name,
                     uint64_t now) {
    if (!live(now)) return false;
    std::lock_guard hold(mutex_);
    // Checks and moves under one lock, so of two sessions arriving together only one becomes
    // active.
    if (phase_ != Phase::approved || !claim_ || !same_key(claim_->viewer_key, viewer_key) ||
        claim_->helper_account != ticket_name)
        return false;
    phase_ = Phase::active;
    return true;
}

Phase Gate::phase() const {
    std::lock_guard hold(mutex_);
    return phase_;
}

void Gate::revoke() {
    // Written before the lock, so that a check on another thread refuses at once.
    revoked_.store(true);
    {
        std::lock_guard hold(mutex_);
        // Ended is final: a late revoke must not turn it back into ending.
        if (phase_ != Phase::ended) phase_ = Phase::ending;
    }
    closed_.notify_all();
}

void Gate::stopped() {
    // Called before the lock below, because it takes the same non-recursive mutex.
    revoke();
    std::lock_guard hold(mutex_);
    phase_ = Phase::ended;
}

void Gate::pause_while_open(const base::Timer& timer, uint64_t us) const {
    std::unique_lock hold(mutex_);
    // Fixed once, so an early wake-up does not lengthen the pause: from 5,000,000 with 2,000,000
    // to wait, each round ends at 7,000,000.
    const uint64_t deadline = timer.clock().now_us() + us;
    while (phase_ != Phase::ending && phase_ != Phase::ended && timer.clock().now_us() < deadline)
        timer.wait_until(closed_, hold, deadline);
}

}  // namespace engine::assistance
