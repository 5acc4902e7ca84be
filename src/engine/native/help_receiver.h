#pragma once
// The receiver side of a remote-help admission as the host's answer uses it: the helper's claim,
// the service's signed admission read from its reply, and the approval call that asks the service
// to admit the claimed helper. The remote-help subsystem implements Receiver; tests use a
// stand-in over a test responder.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/api.h"
#include "engine/host_ticket.h"
#include "engine/native/result.h"

namespace engine::assistance {

struct VerifiedAdmission;

// The helper's claim as the receiver holds it.
struct ClaimFacts {
    std::string assistance_id;
    std::string claim_id;
    std::array<uint8_t, 32> viewer_key{};
    std::string helper_account;
    std::string helper_session;
};

// The receiver's created assistance, as far as the answer hands it on.
struct Created {
    std::string id;
    std::string host_key;         // 64 lower-case hex digits
    std::string authority_nonce;  // 64 lower-case hex digits
    int64_t expires_at = 0;       // Unix seconds
};

// The service's signed admission of a helper: the reply of the approval call. Hex members are
// kept as read; only the verification decodes them.
struct AdmissionWire {
    std::string id, authority_nonce, claim_id, host_key, viewer_key, helper_account, helper_session,
        helper_jkt, helper_email;
    int64_t expires_at = 0;
    int64_t approved_at = 0;
    std::string key_id;
    std::vector<uint8_t> signature;  // decoded from standard base64
};

// The reply body read as an admission: one JSON object, no member repeated, all thirteen members
// present with their types (unknown members skipped). None otherwise.
std::optional<AdmissionWire> read_admission(std::string_view body);

class Receiver {
  public:
    virtual ~Receiver() = default;
    // Ended at the service (or being ended): nothing more is asked of it.
    virtual bool ended() const = 0;
    // None, "not-found" before the assistance was created, or "damaged" for another claim.
    virtual std::optional<std::string> check_claim(const ClaimFacts& claim) const = 0;
    virtual Result<Created> created() const = 0;
    // The service's signing keys: 1 to 32 that check, else "damaged"; a failed call's code.
    virtual Result<std::vector<host_ticket::ServiceKey>> network_keys() = 0;
    // The admission checked against the created assistance, the claim, the keys and now.
    virtual Result<VerifiedAdmission> verify(const AdmissionWire& admission, const Created& created,
                                             const ClaimFacts& claim,
                                             const std::vector<host_ticket::ServiceKey>& keys,
                                             uint64_t now_s) = 0;
    // The receiver's own client: its service and device keys.
    virtual const account::Api& api() const = 0;
};

// Asks the service to admit the claimed helper and verifies its admission. now_s: the current
// Unix seconds, none before 1970. Failures are code texts ("expired", "network", "damaged",
// "not-found", or the service's problem code).
Result<VerifiedAdmission> approve(Receiver& receiver, const ClaimFacts& claim,
                                  const std::function<std::optional<uint64_t>()>& now_s);

}  // namespace engine::assistance
