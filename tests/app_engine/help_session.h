/*
 * Plays the account service's side of a remote-help session inside the host's tests. HelpSession
 * answers the host from plain fields and hands out, through receiver(), the HelpReceiver in which
 * a test scripts the outcome of each admission step. No method enforces an order of calls: each
 * one answers from the current fields, and the phase moves only in activated, revoke and
 * set_phase. One mutex covers the session's gate, claim, lease, approvals and reports, while the
 * phase and the counters are atomic.
 */
#pragma once
// A remote-help session and receiver for the host's tests: the gate, the claim, the pill's lease
// and the service's answers are set by the test, and every call the host makes is recorded.
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/native/assistance.h"

namespace apptest {

// Each step succeeds until the test sets its failure string, which then comes back in place of the
// result.
class HelpReceiver final : public engine::assistance::Receiver {
  public:
    explicit HelpReceiver(const account::Api* service_api = nullptr) : api_(service_api) {}

    // Turns true either at once through ended_now or, with end_after_approve, once network_keys
    // has been called; that lets a test end the assistance in the middle of an admission.
    bool ended() const override { return ended_now || (end_after_approve && approved_once); }
    std::optional<std::string> check_claim(const engine::assistance::ClaimFacts&) const override {
        return claim_failure;
    }
    engine::Result<engine::assistance::Created> created() const override {
        if (created_failure) return engine::Error{*created_failure};
        return engine::assistance::Created{"asst-1", std::string(64, 'a'), std::string(64, 'b'),
                                           2'000'000'000};
    }
    engine::Result<std::vector<engine::host_ticket::ServiceKey>> network_keys() override {
        // Set ahead of the failure check, so a keys request that fails counts as well.
        approved_once = true;
        if (keys_failure) return engine::Error{*keys_failure};
        return std::vector<engine::host_ticket::ServiceKey>{{1, {}}};
    }
    engine::Result<engine::assistance::VerifiedAdmission> verify(
        const engine::assistance::AdmissionWire& wire, const engine::assistance::Created&,
        const engine::assistance::ClaimFacts& claim,
        const std::vector<engine::host_ticket::ServiceKey>&, uint64_t now_s) override {
        // Noted before the failure check, so a refused attempt leaves its time too.
        verified_at = now_s;
        if (verify_failure) return engine::Error{*verify_failure};
        // Nothing in the wire is checked: its ids are echoed and the key is taken from the claim.
        // The window is 600 s long, so now_s 1000 gives 1000 to 1600.
        return engine::assistance::VerifiedAdmission{wire.id, wire.claim_id, claim.viewer_key,
                                                     now_s, now_s + 600};
    }
    // The pointer is borrowed and must be non-null by the time this is called; the receiver
    // HelpSession makes by default has none.
    const account::Api& api() const override { return *api_; }

    // The approval call is answered here when no service runs.
    bool ended_now = false;
    bool end_after_approve = false;
    mutable bool approved_once = false;
    std::optional<std::string> claim_failure, created_failure, keys_failure, verify_failure;
    std::optional<uint64_t> verified_at;

  private:
    const account::Api* api_;
};

class HelpSession final : public engine::assistance::Session {
  public:
    explicit HelpSession(std::function<uint64_t()> clock_ms) : clock_ms_(std::move(clock_ms)) {}

    std::string id() const override { return "asst-1"; }
    engine::assistance::Phase phase() const override { return phase_.load(); }
    std::array<uint8_t, 32> discovery_secret() const override { return secret; }
    std::vector<engine::host_ticket::ServiceKey> service_keys() const override { return keys; }
    std::array<uint8_t, 32> expected_host_key() const override { return host_key; }
    void native_stopping() override {}
    void native_stopped() override {}
    void native_stop_failed() override {}
    engine::Result<std::vector<engine::host_ticket::ServiceKey>> network_keys() override {
        return keys;
    }
    bool request_allowed(const PeerInfo& peer, const engine::host_ticket::TicketCheck& who,
                         uint64_t) override {
        std::lock_guard hold(mutex_);
        // An agent's ticket is refused even when its name and key match the claim.
        return gate_open && !who.agent && who.name == claim_name &&
               std::memcmp(peer.viewer_key, claim_key.data(), 32) == 0;
    }
    bool approve(const engine::assistance::VerifiedAdmission&) override {
        std::lock_guard hold(mutex_);
        // The clock runs with the mutex held, so it must not call back into a method that locks
        // this session. The time is recorded even when approve_ok makes the answer false.
        approved_at_ms.push_back(clock_ms_());
        return approve_ok;
    }
    bool activation_allowed(const PeerInfo&,
                            const std::optional<engine::host_ticket::TicketCheck>&) override {
        return true;
    }
    bool indicator_ready() const override {
        std::lock_guard hold(mutex_);
        // Without a lease time the pill is never ready. With 500 it is not ready at 499 and is
        // ready from 500 on.
        return lease_at_ms && clock_ms_() >= *lease_at_ms;
    }
    bool activated(const std::array<uint8_t, 32>&, std::string_view, uint64_t) override {
        phase_.store(engine::assistance::Phase::active);
        return true;
    }
    void end_request() override { ++ends; }
    std::optional<engine::assistance::ClaimFacts> guest_claim() const override {
        std::lock_guard hold(mutex_);
        return claim;
    }
    std::shared_ptr<engine::assistance::Receiver> receiver() const override { return help; }
    void revoke() override {
        ++revokes;
        // Ended is final: a later revoke is still counted but does not move the phase back to
        // ending.
        if (phase_.load() != engine::assistance::Phase::ended)
            phase_.store(engine::assistance::Phase::ending);
    }
    std::optional<std::string> send_report(const std::optional<std::string>& claimed,
                                           std::string_view details) override {
        std::lock_guard hold(mutex_);
        // A missing claim is stored as "(none)", which keeps it apart from an empty one. The
        // report is kept even if report_failure is then returned.
        reports.emplace_back(claimed.value_or("(none)"), std::string(details));
        return report_failure;
    }

    void set_phase(engine::assistance::Phase p) { phase_.store(p); }

    std::array<uint8_t, 32> secret{}, host_key{}, claim_key{};
    std::vector<engine::host_ticket::ServiceKey> keys;
    std::string claim_name;
    bool gate_open = true;
    bool approve_ok = true;
    std::optional<uint64_t> lease_at_ms;
    std::optional<engine::assistance::ClaimFacts> claim;
    std::shared_ptr<HelpReceiver> help = std::make_shared<HelpReceiver>();
    std::optional<std::string> report_failure;
    std::vector<uint64_t> approved_at_ms;
    std::vector<std::pair<std::string, std::string>> reports;
    std::atomic<int> ends{0}, revokes{0};

  private:
    std::function<uint64_t()> clock_ms_;
    mutable std::mutex mutex_;
    std::atomic<engine::assistance::Phase> phase_{engine::assistance::Phase::claimed};
};

}  // namespace apptest
