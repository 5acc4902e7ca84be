/*
 * Splits a compact JWS into its three segments, takes the public key from the proof's own header,
 * verifies the signature with it and only then compares the claims with what the caller expects.
 * The first check that fails decides the error word, so the order of checks is part of the result.
 * Because the proof brings its own key, passing shows only that the sender holds the matching
 * private key; the returned thumbprint says which key that was. The functions keep no state
 * between calls.
 */
#include "dpop.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "account/strict_json.h"
#include "base/base64.h"

namespace acctsvc {
namespace {

using nlohmann::json;

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string sha256_b64url(std::string_view text) {
    std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(digest.data(), bytes_of(text).data(), text.size());
    return base::to_base64url(digest);
}

std::optional<json> segment_json(std::string_view segment) {
    const auto raw = base::from_base64url(segment);
    if (!raw) return std::nullopt;
    auto value = account::json_text::parse_strict(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// Call this before reading a member with operator[]: on a const json object, that operator has
// undefined behaviour for a missing name.
bool is_string(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string();
}

// The public key of a well-formed header, or none.
std::optional<std::vector<uint8_t>> header_key(const json& header) {
    if (!is_string(header, "typ") || header["typ"] != "dpop+jwt") return std::nullopt;
    if (!is_string(header, "alg") || header["alg"] != "EdDSA") return std::nullopt;
    const auto jwk = header.find("jwk");
    if (jwk == header.end() || !jwk->is_object()) return std::nullopt;
    // The key must be a public Ed25519 one; a header that also carries the private part, "d", is
    // refused.
    if (!is_string(*jwk, "kty") || (*jwk)["kty"] != "OKP" || !is_string(*jwk, "crv") ||
        (*jwk)["crv"] != "Ed25519" || !is_string(*jwk, "x") || jwk->contains("d")) {
        return std::nullopt;
    }
    auto key = base::from_base64url((*jwk)["x"].get_ref<const std::string&>());
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
    return key;
}

std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

account::Result<ProofClaims, std::string> verify_proof(std::string_view proof, const ProofExpect& expect) {
    const size_t first = proof.find('.');
    const size_t second = first == std::string_view::npos ? first : proof.find('.', first + 1);
    // Exactly two dots are allowed. With no first dot, second is npos as well, so this one test
    // covers both cases.
    if (second == std::string_view::npos || proof.find('.', second + 1) != std::string_view::npos) {
        return std::string("malformed");
    }
    const auto header = segment_json(proof.substr(0, first));
    const auto claims = segment_json(proof.substr(first + 1, second - first - 1));
    const auto signature = base::from_base64url(proof.substr(second + 1));
    // The length is checked here because the verify call below reads crypto_sign_BYTES bytes
    // without being told a size.
    if (!header || !claims || !signature || signature->size() != crypto_sign_BYTES) return std::string("malformed");
    const auto key = header_key(*header);
    if (!key) return std::string("bad-header");
    // The signature covers the first two segments as received, still encoded, with the dot between
    // them.
    const std::string_view input = proof.substr(0, second);
    if (crypto_sign_verify_detached(signature->data(), bytes_of(input).data(), input.size(), key->data()) != 0) {
        return std::string("bad-signature");
    }
    if (!is_string(*claims, "htm") || (*claims)["htm"] != expect.method) return std::string("wrong-method");
    // Only the expected URL loses its query, so a claim that carries one does not match.
    if (!is_string(*claims, "htu") || (*claims)["htu"] != without_query(expect.url)) return std::string("wrong-url");
    const auto iat = claims->find("iat");
    if (iat == claims->end() || !iat->is_number_unsigned()) return std::string("malformed");
    const uint64_t at = iat->get<uint64_t>();
    // The first comparison keeps the unsigned subtraction from wrapping when now_s is below 60. At
    // now_s = 1000, an iat from 940 to 1005 passes.
    if ((expect.now_s >= kProofPastS && at < expect.now_s - kProofPastS) || at > expect.now_s + kProofFutureS) return std::string("stale");
    if (!is_string(*claims, "jti")) return std::string("malformed");
    const std::string& jti = (*claims)["jti"].get_ref<const std::string&>();
    if (jti.empty() || jti.size() > 128) return std::string("malformed");
    const auto ath = claims->find("ath");
    // Token and "ath" must come together: a proof made for a token fails on a request without one,
    // and the reverse.
    if (expect.token) {
        if (ath == claims->end() || !ath->is_string() || *ath != sha256_b64url(*expect.token)) return std::string("wrong-token");
    } else if (ath != claims->end()) {
        return std::string("wrong-token");
    }
    // The thumbprint hashes this exact text, so the names stay in alphabetical order with no
    // spaces; any change gives the same key a different thumbprint.
    const std::string jwk = R"({"crv":"Ed25519","kty":"OKP","x":")" + base::to_base64url(*key) + R"("})";
    return ProofClaims{sha256_b64url(jwk), jti, at};
}

}  // namespace acctsvc
