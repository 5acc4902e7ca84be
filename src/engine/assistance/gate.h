#pragma once
// The gate of a remote-help session: who may come into the temporary host, and when. It records
// the one helper claim the service reported, lets only that helper ask, lets the approved request
// become the running session, and closes for good once revoked.
//
// Times are whole Unix seconds from the caller. A reading of 0 (a clock before 1970) refuses
// every forward step, so a broken clock never opens the gate past its expiry.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/timer.h"

namespace engine::assistance {

// The phases of a remote-help session's gate.
enum class Phase { inviting, claimed, approved, active, ending, ended };

// The word the state object shows for a phase.
std::string_view phase_word(Phase phase);

// The claim the gate records. The host ticket names the helper by account id, so the account is
// what requests are matched against; the e-mail is kept for display and for equality of claims.
struct Claim {
    std::string claim_id;
    std::string helper_email;
    std::string helper_account;
    std::array<uint8_t, 32> viewer_key{};

    bool operator==(const Claim&) const = default;
};

class Gate {
  public:
    explicit Gate(uint64_t expires_at) : expires_at_(expires_at) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Records the claim (inviting to claimed); the same claim again is a success. None, else
    // "assistance-expired" (revoked, expired, empty texts) or "assistance-claimed".
    [[nodiscard]] std::optional<std::string> set_claim(const Claim& claim, uint64_t now);
    // Whether the claimed helper (same key, ticket naming its account, not an agent) may ask.
    bool request_allowed(const std::array<uint8_t, 32>& viewer_key, std::string_view ticket_name,
                         bool agent, uint64_t now) const;
    // Claimed to approved for the claim the service admitted; else "assistance-stale".
    [[nodiscard]] std::optional<std::string> approve(const Claim& admitted, uint64_t now);
    // Whether the approved helper may become the running session.
    bool activation_allowed(const std::array<uint8_t, 32>& viewer_key, std::string_view ticket_name,
                            bool agent, uint64_t now) const;
    // Approved to active when the session that came up is the approved helper's.
    bool activated(const std::array<uint8_t, 32>& viewer_key, std::string_view ticket_name,
                   uint64_t now);

    Phase phase() const;
    bool revoked() const { return revoked_.load(); }
    uint64_t expires_at() const { return expires_at_; }
    // Closes for good: ending unless already ended.
    void revoke();
    // Revokes, then ended.
    void stopped();
    // Waits on the timer for `us`, or less once the gate closes (ending or ended): the session's
    // watches pause here, so an ended session's watches leave at once rather than holding a
    // worker for the rest of their pause.
    void pause_while_open(const base::Timer& timer, uint64_t us) const;

  private:
    bool live(uint64_t now) const { return !revoked_.load() && now != 0 && now < expires_at_; }
    bool admits(Phase wanted, const std::array<uint8_t, 32>& viewer_key,
                std::string_view ticket_name, bool agent, uint64_t now) const;

    const uint64_t expires_at_;
    std::atomic<bool> revoked_{false};
    mutable std::mutex mutex_;  // "assistance gate"
    mutable std::condition_variable closed_;
    std::optional<Claim> claim_;
    Phase phase_ = Phase::inviting;
};

}  // namespace engine::assistance
