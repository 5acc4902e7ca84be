#pragma once
// Verification of the proof every request carries in its "DPoP" header: a compact JWS signed by
// the device's Ed25519 key, whose claims bind it to one method, one URL (without query), one
// moment and, when the request carries an access token, to that token.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/result.h"

namespace acctsvc {

// How far the proof's "iat" may lie from the service's clock.
inline constexpr uint64_t kProofPastS = 60;
inline constexpr uint64_t kProofFutureS = 5;

struct ProofClaims {
    std::string thumbprint;  // of the signing key, as the client computes it
    std::string jti;
    uint64_t iat = 0;
};

struct ProofExpect {
    std::string_view method;
    std::string_view url;  // full request URL; any query is ignored
    std::optional<std::string_view> token;
    uint64_t now_s = 0;
};

// The claims of a proof that passes every check except the uniqueness of its jti, which the
// caller checks against its store; an error word otherwise (not for the client's eyes).
account::Result<ProofClaims, std::string> verify_proof(std::string_view proof, const ProofExpect& expect);

}  // namespace acctsvc
