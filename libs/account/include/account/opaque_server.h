#pragma once
// The server side of the account password exchange, for the account service: it evaluates the
// client's blinded password under a per-credential OPRF key, keeps the client's registration
// record, answers KE1 with KE2 and accepts the login only on the KE3 it expects.
//
// All inputs named request, record, ke1 and ke3 come from the wire and are checked here: exact
// sizes, valid group elements. Functions are pure and thread-safe; secrets are wiped when dropped.
#include <array>
#include <optional>
#include <span>

#include "account/opaque_types.h"

namespace opaque::server {

// The long-term secrets: the seed every credential's OPRF key is derived from, and the key pair
// of the key exchange. One set serves every account.
struct Setup {
    Secret<kOprfSeedBytes> oprf_seed;
    Secret<kScalarBytes> private_key;
    std::array<uint8_t, kElementBytes> public_key;
};

// A fresh set from the suite's random source.
Outcome<Setup> make_setup(const Suite& suite = production_suite());
// A stored set: a 64-byte seed and a canonical, non-zero 32-byte private scalar; the public key
// is derived.
Outcome<Setup> setup_from(std::span<const uint8_t> oprf_seed, std::span<const uint8_t> private_key);

// The 64-byte response to a 32-byte registration request for this credential identifier.
// Fails on a request of the wrong size or that is not a valid element.
Outcome<std::array<uint8_t, kRegistrationResponseBytes>> registration_response(
    const Setup& setup, std::span<const uint8_t> request,
    std::span<const uint8_t> credential_identifier);

// True when an uploaded record is 192 bytes and begins with a valid client public key.
bool valid_record(std::span<const uint8_t> record);

// What the server keeps between KE2 and KE3.
struct LoginState {
    Secret<kHashBytes> expected_client_mac;
    Secret<kHashBytes> session_key;
};

struct Response {
    LoginState state;
    std::array<uint8_t, kKe2Bytes> ke2;
};

// KE2 for a 96-byte KE1 against the stored record of this credential identifier. Fails on a
// malformed KE1 or record or a failing random source. The suite's context and identities must
// be the client's; its stretch is not used.
Outcome<Response> login_respond(const Setup& setup, std::span<const uint8_t> record,
                                std::span<const uint8_t> credential_identifier,
                                std::span<const uint8_t> ke1,
                                const Suite& suite = production_suite());

// The session key when ke3 is exactly the expected 64-byte client MAC; no value otherwise
// (wrong password, tampering, wrong size). Consumes the state.
std::optional<Secret<kHashBytes>> login_finish(LoginState&& state, std::span<const uint8_t> ke3);

}  // namespace opaque::server
