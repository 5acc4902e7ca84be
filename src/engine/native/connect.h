#pragma once
// Opening one viewer session: the target's host id, a session ticket from the account service,
// the computer's live mark, the native viewer with its callbacks, its registration under the
// view id and the endpoint's connect. Answers the view id or a short error text.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/native/result.h"
#include "engine/native/services.h"
#include "engine/native/state.h"
#include "engine/native/view_shared.h"

struct zv;

namespace engine {

inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kSignedOut = "signed_out";
inline constexpr std::string_view kIdInUse = "native-session-id-in-use";
inline constexpr std::string_view kNativeProof = "native-proof";

struct PairArg {
    std::string secret;    // 64 hex digits
    std::string host_key;  // 64 hex digits
};

struct ConnectRequest {
    std::string address;  // only its ASCII digits count
    std::optional<SecretText> password;
    bool relay = false;
    std::optional<PairArg> pair;
    std::optional<std::string> agent;  // only its presence counts
    std::optional<std::string> computer;
    ProgressChannel progress;
    std::shared_ptr<attempt::Attempt> attempt;
    std::shared_ptr<const HelperClaim> claim;
};

// Blocks until the view is open or the connect failed; run it off the main thread, which
// zv_new and the close of a failed view need.
Result<std::string> connect_native(Binding& binding, ConnectRequest request);

// A session ticket for host_id; a "network" failure of a request with the viewer key and no
// agent is asked once more without the key.
account::Result<account::sessions::Ticket, account::Failure> ticket_for(
    account::Client& client, uint64_t host_id,
    const std::optional<std::array<uint8_t, 32>>& viewer_key, bool agent);

// zn_ep_connect_with on the viewer's endpoint: 0 when the endpoint took the request. A password
// holding a NUL goes as none.
int32_t connect_try(zv* viewer, uint64_t host_id, const SecretText* password,
                    std::span<const uint8_t> ticket, std::span<const uint8_t> host_ticket,
                    const std::array<uint8_t, 32>* expected_host_key);

}  // namespace engine
