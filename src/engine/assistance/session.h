#pragma once
// The receiver's remote-help session: its gate, the service records, the helper's claim, the
// temporary identity, the report in preparation, the state of its native host's stop and the
// session pill's lease. Shared by reference count among the engine, the watch, the end and the
// command bodies.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/assistance.h"
#include "account/assistance_receiver.h"
#include "account/state.h"
#include "base/clock.h"
#include "engine/assistance/gate.h"
#include "engine/assistance/local_preparation.h"
#include "engine/host_ticket.h"
#include "engine/native/result.h"
#include "zn/zn.h"

namespace engine::assistance {

// The service's admission of a helper, after its signature and facts were checked.
struct VerifiedAdmission {
    std::string assistance_id;
    std::string claim_id;
    std::array<uint8_t, 32> viewer_key{};
    uint64_t approved_at = 0;  // Unix seconds
    uint64_t expires_at = 0;
};

// What the start hands to a new session.
struct SessionParts {
    std::string local_name;  // 64 lower-case hex digits; names the guest folder
    std::shared_ptr<account::assistance::Receiver> receiver;
    account::assistance::Created created;
    std::string folder;  // the guest folder; may be empty
    std::vector<account::assistance::NetworkKey> network_keys;
    const base::Clock* clock = &base::SystemClock::instance();
};

// The report input as the user gave it first.
struct ReportInput {
    std::optional<std::string> claimed;
    std::string details;
    bool operator==(const ReportInput&) const = default;
};

// The pill must renew its lease within this long for the session to count as shown.
inline constexpr uint64_t kIndicatorLeaseUs = 6'000'000;

// Whole Unix seconds of the clock; 0 before 1970.
uint64_t unix_now(const base::Clock& clock);

class Session {
  public:
    explicit Session(SessionParts parts);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Gate& gate() { return gate_; }
    const Gate& gate() const { return gate_; }
    const account::assistance::Created& created() const { return created_; }
    const std::string& local_name() const { return local_name_; }
    const std::string& folder() const { return folder_; }
    const std::shared_ptr<account::assistance::Receiver>& service() const { return receiver_; }
    const base::Clock& clock() const { return clock_; }

    // Records the helper's claim in the gate and, when the gate took it, the facts under
    // "guest claim". The gate's failure text otherwise.
    [[nodiscard]] std::optional<std::string> install_claim(const account::assistance::ClaimFacts& facts,
                                                           uint64_t now);
    std::optional<account::assistance::ClaimFacts> claim_facts() const;

    // The temporary account identity, moved in by the start and taken out by the end.
    void hold_identity(account::TemporaryAccountIdentityHandle handle);
    // Ends the held identity with end_identity; on failure the handle stays and the error is
    // answered. None when no identity is held or it ended.
    std::optional<std::string> end_identity(const EndIdentity& end);
    bool holds_identity() const;

    // The pill's renewal: null on success, else "assistance-stale" for another id or a session
    // that is ending or ended.
    std::optional<std::string> renew_indicator(std::string_view id);

    // Until when a report can be made: 0 no limit; 1 after a report answered "expired".
    void set_report_deadline(uint64_t unix_s) { report_deadline_.store(unix_s); }
    // The service's report_until: a time at or before 1970 is a deadline long past, never "no
    // limit".
    void note_report_until(int64_t until) { set_report_deadline(until > 1 ? static_cast<uint64_t>(until) : 1); }
    bool report_available() const;
    // The assistance state object of this session, given the running temporary host's status.
    nlohmann::json status(const std::optional<nlohmann::json>& host) const;
    // The report flow: {"stored", "report_id", "stored_at"} or the failure code. Blocks on the
    // service.
    Result<nlohmann::json> report(const std::optional<std::string>& claimed, std::string_view details);

    // Blocks while a native host of this session exists; none once it stopped, else
    // "assistance-native-stop-failed".
    std::optional<std::string> wait_native_stop();

    bool expired() const { return expired_.load(); }
    void mark_expired() { expired_.store(true); }
    bool window_closed() const { return window_closed_.load(); }
    void mark_window_closed() { window_closed_.store(true); }
    bool report_sent() const { return report_sent_.load(); }

    // Run by end_request; the application sets the end scoped to this session.
    void set_end_road(std::function<void()> road);

    // The host side's view. Sent as "assistance_id" in the host status.
    std::string id() const { return created_.id; }
    Phase phase() const { return gate_.phase(); }
    // The only addressing secret of the host that serves the session.
    std::array<uint8_t, 32> discovery_secret() const;
    // The service's signing keys the session carries.
    std::vector<host_ticket::ServiceKey> service_keys() const;
    // The endpoint identity key the session expects of its host.
    std::array<uint8_t, 32> expected_host_key() const;
    // The session's native host is stopping; has stopped (or failed to start); refused to stop.
    void native_stopping();
    void native_stopped();
    void native_stop_failed();
    // The service's signing keys, fetched afresh (blocks); the failure's code text otherwise.
    Result<std::vector<host_ticket::ServiceKey>> network_keys();
    // Whether the gate lets this identified requester ask: never an agent, only the claimed
    // helper (same key, ticket naming its account) before the claim expires.
    bool request_allowed(const PeerInfo& peer, const host_ticket::TicketCheck& who, uint64_t now_s);
    // Moves the gate from claimed to approved for the admitted claim; false when it is stale.
    bool approve(const VerifiedAdmission& admission);
    // The service's admission of the guest claim, verified against this session's assistance and
    // keys, with the "ended meanwhile" checks between the service calls. now_s: the current Unix
    // seconds, none before 1970.
    Result<VerifiedAdmission> admit(const account::assistance::ClaimFacts& claim,
                                    const std::function<std::optional<uint64_t>()>& now_s);
    // Whether the approved claim may become the active session for this requester.
    bool activation_allowed(const PeerInfo& peer, const std::optional<host_ticket::TicketCheck>& who);
    // The pill renewed its lease less than 6 seconds ago.
    bool indicator_ready() const;
    // The approved helper's session came up: true (and the gate active) when key and name are the
    // approved ones and the gate is neither closed nor expired.
    bool activated(const std::array<uint8_t, 32>& key, std::string_view name, uint64_t now_s);
    // Ends the session through the road the application set; without one, closes the gate.
    void end_request();
    // Marks the gate revoked: it moves to ending unless it has ended.
    void revoke() { gate_.revoke(); }
    // report(), answering only its failure text.
    std::optional<std::string> send_report(const std::optional<std::string>& claimed,
                                           std::string_view details);

  private:
    enum class NativeStop { idle, stopping, failed };

    const std::string local_name_;
    const std::shared_ptr<account::assistance::Receiver> receiver_;
    const account::assistance::Created created_;
    const std::string folder_;
    const std::vector<account::assistance::NetworkKey> network_keys_;
    const base::Clock& clock_;
    Gate gate_;

    mutable std::mutex guest_claim_mutex_;  // "guest claim"
    std::optional<account::assistance::ClaimFacts> guest_claim_;
    mutable std::mutex identity_mutex_;  // "identity lease"
    std::optional<account::TemporaryAccountIdentityHandle> identity_;
    mutable std::mutex draft_mutex_;  // "report draft"
    std::shared_ptr<const account::assistance::ReportRequest> draft_;
    mutable std::mutex input_mutex_;  // "report input"
    std::optional<ReportInput> input_;
    mutable std::mutex native_mutex_;  // "native exit"
    std::condition_variable native_changed_;
    NativeStop native_ = NativeStop::idle;
    mutable std::mutex lease_mutex_;  // "indicator lease"
    std::optional<uint64_t> lease_us_;
    mutable std::mutex road_mutex_;
    std::function<void()> end_road_;

    std::atomic<uint64_t> report_deadline_{0};
    std::atomic<bool> report_sent_{false};
    std::atomic<bool> window_closed_{false};
    std::atomic<bool> expired_{false};
};

}  // namespace engine::assistance
