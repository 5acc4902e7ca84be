#pragma once
// What the host side reads of a remote-help session: the facts of the session a temporary host
// serves, the calls that tell it about its native host, and whether remote help is active. The
// remote-help subsystem implements Session; tests implement it with a stand-in.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/host_ticket.h"
#include "engine/native/help_receiver.h"
#include "engine/native/result.h"
#include "zn/zn.h"

namespace engine {
class Engine;
struct HostShared;
}  // namespace engine

namespace engine::assistance {

// The phases of a remote-help session's gate.
enum class Phase { inviting, claimed, approved, active, ending, ended };

// The service's admission of a helper, after its signature and facts were checked.
struct VerifiedAdmission {
    std::string assistance_id;
    std::string claim_id;
    std::array<uint8_t, 32> viewer_key{};
    uint64_t approved_at = 0;  // Unix seconds
    uint64_t expires_at = 0;
};

class Session {
  public:
    virtual ~Session() = default;

    // Sent as "assistance_id" in the host status.
    virtual std::string id() const = 0;
    virtual Phase phase() const = 0;
    // The only addressing secret of the host that serves the session.
    virtual std::array<uint8_t, 32> discovery_secret() const = 0;
    // The service's signing keys the session carries.
    virtual std::vector<host_ticket::ServiceKey> service_keys() const = 0;
    // The endpoint identity key the session expects of its host.
    virtual std::array<uint8_t, 32> expected_host_key() const = 0;

    // The session's native host is starting; has stopped (or failed to start); refused to stop.
    virtual void native_stopping() = 0;
    virtual void native_stopped() = 0;
    virtual void native_stop_failed() = 0;

    // The service's signing keys, fetched afresh (blocks); the failure's code text otherwise.
    virtual Result<std::vector<host_ticket::ServiceKey>> network_keys() = 0;

    // Whether the gate lets this identified requester ask: never an agent, only the claimed
    // helper (same key and signed name) before the claim expires.
    virtual bool request_allowed(const PeerInfo& peer, const host_ticket::TicketCheck& who,
                                 uint64_t now_s) = 0;
    // Moves the gate from claimed to approved for the admitted claim; false when it is stale.
    virtual bool approve(const VerifiedAdmission& admission) = 0;
    // Whether the approved claim may become the active session for this requester.
    virtual bool activation_allowed(const PeerInfo& peer,
                                    const std::optional<host_ticket::TicketCheck>& who) = 0;
    // The pill renewed its lease less than 6 seconds ago.
    virtual bool indicator_ready() const = 0;
    // The approved helper's session came up: true (and the gate active) when key and name are the
    // approved ones and the gate is neither closed nor expired.
    virtual bool activated(const std::array<uint8_t, 32>& key, std::string_view name,
                           uint64_t now_s) = 0;
    // Ends the session at the service, unless it is no longer the current one. Blocks.
    virtual void end_request() = 0;

    // The helper's claim, copied under the session's "guest claim" lock; none before a claim.
    virtual std::optional<ClaimFacts> guest_claim() const { return std::nullopt; }
    // The receiver side of the admission; none when the session has none.
    virtual std::shared_ptr<Receiver> receiver() const { return nullptr; }
    // Has the service let the claimed helper in, then checks that it was admitted. Blocks. now_s:
    // the current Unix seconds, none before 1970. By default through receiver().
    virtual Result<VerifiedAdmission> admit(const ClaimFacts& claim,
                                            const std::function<std::optional<uint64_t>()>& now_s) {
        const auto side = receiver();
        if (!side) return Error{"expired"};
        return ::engine::assistance::approve(*side, claim, now_s);
    }
    // Marks the gate revoked: it moves to ending unless it has ended.
    virtual void revoke() {}
    // Reports the helper who claimed the session (claimed: "bank", ... or none). Blocks. None,
    // or the error text.
    virtual std::optional<std::string> send_report(const std::optional<std::string>& claimed,
                                                   std::string_view details) {
        (void)claimed;
        (void)details;
        return std::string("assistance-not-claimed");
    }
};

// Whether the pill of assistance session `id` (none: a pill of no assistance) may be shown
// (closing false) or hidden (closing true): with no current session, exactly when no id is given;
// with one and no id, when it has ended; with an id, only the current session's (and, while a
// host runs, the session that host serves), then while it is not ending (showing) or once it has
// ended (hiding). Never fails.
bool assistance_indicator_valid(Engine& engine, const std::optional<std::string>& id,
                                bool closing);

// Starts ending the session on the runtime (on this thread without one) and returns.
void request_end_scoped(HostShared& shared, std::shared_ptr<Session> session);

// True while a local preparation exists, while an assistance start is under way, or while the
// current session's gate has not ended.
bool active(Engine& engine);

}  // namespace engine::assistance
