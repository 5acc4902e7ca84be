/*
 * Holds a device's two secrets, an Ed25519 signing seed and an X25519 wrap secret, and does the
 * work that needs them: signed DPoP request proofs and unwrapping of keys sent to the device.
 * load_or_create reads both from the secret store as one base64 text, or makes and saves a new
 * pair when none is stored. The signing key pair is derived from the seed in the constructor, so
 * only the seed and the wrap secret are stored. A short code for comparing wrap public keys by eye
 * is computed separately from the public key alone.
 */
#include "account/device_keys.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "account/labels.h"
#include "base/base64.h"
#include "digest.h"

namespace account {
namespace {

using detail::text_bytes;
using nlohmann::json;

std::string sha256_b64url(std::span<const uint8_t> bytes) {
    return base::to_base64url(detail::sha256(bytes));
}

// Compact, members in ascending order of their names (nlohmann's object is an ordered map), and
// never throws: a text that is not UTF-8 has its bad bytes replaced.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The request URL without its query or fragment.
std::string_view htu_of(std::string_view url) {
    // "/v1/a?x=1#y" becomes "/v1/a". With neither mark the search gives npos, and substr then
    // returns the whole text.
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

// Bytes 0 to 31 are the signing seed and 32 to 63 the wrap secret. stored_text writes the same
// layout, so the two must change together.
DeviceKeys::DeviceKeys(std::span<const uint8_t, kStoredBytes> secret) {
    std::copy_n(secret.begin(), 32, seed_.begin());
    std::copy_n(secret.begin() + 32, 32, wrap_secret_.begin());
    crypto_sign_seed_keypair(sign_public_.data(), sign_secret_.data(), seed_.data());
}

DeviceKeys::~DeviceKeys() {
    sodium_memzero(seed_.data(), seed_.size());
    sodium_memzero(sign_secret_.data(), sign_secret_.size());
    sodium_memzero(wrap_secret_.data(), wrap_secret_.size());
}

// Plain random bytes are enough: any 32 bytes are a valid Ed25519 seed, and X25519 clamps its
// secret when it is used.
DeviceKeys DeviceKeys::ephemeral() {
    std::array<uint8_t, kStoredBytes> secret;
    randombytes_buf(secret.data(), secret.size());
    DeviceKeys keys(secret);
    sodium_memzero(secret.data(), secret.size());
    return keys;
}

// Only an absent item leads to new keys. A failed read or a damaged text is returned as an error,
// because creating keys then would overwrite an identity that may still be recoverable.
Result<DeviceKeys, std::string> DeviceKeys::load_or_create(Secrets& secrets) {
    const SecretRead read = secrets.get_checked(kDeviceKeysItem);
    switch (read.state()) {
        case SecretRead::State::failed:
            return read.failure();
        case SecretRead::State::present: {
            auto decoded = base::from_base64(read.value());
            if (!decoded || decoded->size() != kStoredBytes) {
                if (decoded) sodium_memzero(decoded->data(), decoded->size());
                return std::string(kInvalidDeviceIdentity);
            }
            DeviceKeys keys(std::span<const uint8_t, kStoredBytes>(decoded->data(), kStoredBytes));
            // The constructor has copied both halves, so the decoded buffer can be cleared before
            // returning.
            sodium_memzero(decoded->data(), decoded->size());
            return keys;
        }
        case SecretRead::State::absent:
            break;
    }
    DeviceKeys keys = ephemeral();
    std::string text = keys.stored_text();
    const SecretWrite written = secrets.set(kDeviceKeysItem, text);
    wipe(text);
    // Keys that could not be saved are not handed out, or the device would have a different
    // identity at the next start.
    if (!written.ok()) return *written.failure;
    return keys;
}

std::string DeviceKeys::stored_text() const {
    std::array<uint8_t, kStoredBytes> secret;
    std::copy(seed_.begin(), seed_.end(), secret.begin());
    std::copy(wrap_secret_.begin(), wrap_secret_.end(), secret.begin() + 32);
    std::string text = base::to_base64(secret);
    sodium_memzero(secret.data(), secret.size());
    return text;
}

std::string DeviceKeys::jwk_x() const {
    return base::to_base64url(sign_public_);
}

// The hash covers the exact bytes of this text, so a space or another member order would give a
// different thumbprint for the same key.
std::string DeviceKeys::thumbprint() const {
    // The canonical member set of an OKP key, in this exact spelling and order.
    const std::string jwk = R"({"crv":"Ed25519","kty":"OKP","x":")" + jwk_x() + R"("})";
    return sha256_b64url(text_bytes(jwk));
}

// Supplies the current time and a fresh random id to proof_at, so two proofs for the same request
// still differ.
std::string DeviceKeys::proof(std::string_view method, std::string_view url,
                              std::optional<std::string_view> token) const {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    std::array<uint8_t, 16> jti;
    randombytes_buf(jti.data(), jti.size());
    // A clock set before 1970 gives a negative count, which would become a huge number when cast;
    // it is sent as 0 instead.
    return proof_at(method, url, token, seconds < 0 ? 0 : static_cast<uint64_t>(seconds), jti);
}

// Builds header, claims and signature as three base64url parts joined by dots. The time and id are
// parameters, so the same input gives the same proof, as Ed25519 signatures are deterministic.
std::string DeviceKeys::proof_at(std::string_view method, std::string_view url,
                                 std::optional<std::string_view> token, uint64_t iat_s,
                                 std::span<const uint8_t, 16> jti) const {
    const json header = {{"alg", "EdDSA"},
                         {"jwk", {{"crv", "Ed25519"}, {"kty", "OKP"}, {"x", jwk_x()}}},
                         {"typ", "dpop+jwt"}};
    json claims = {{"htm", std::string(method)},
                   {"htu", std::string(htu_of(url))},
                   {"iat", iat_s},
                   {"jti", base::to_base64url(jti)}};
    // Ties the proof to one access token by its hash; a request without a token carries no such
    // claim.
    if (token) claims["ath"] = sha256_b64url(text_bytes(*token));

    const std::string input = base::to_base64url(text_bytes(compact(header))) + "." +
                              base::to_base64url(text_bytes(compact(claims)));
    std::array<uint8_t, crypto_sign_BYTES> signature;
    // The signature covers the encoded text, not the JSON, so the very string signed here must be
    // the one returned.
    crypto_sign_detached(signature.data(), nullptr, text_bytes(input).data(), input.size(),
                         sign_secret_.data());
    return input + "." + base::to_base64url(signature);
}

crypto::PublicKey DeviceKeys::wrap_public() const {
    crypto::PublicKey pub;
    crypto_scalarmult_base(pub.data(), wrap_secret_.data());
    return pub;
}

crypto::Opened<crypto::Key> DeviceKeys::unwrap(std::span<const uint8_t> wrapped) const {
    return crypto::unwrap_with(wrapped, wrap_secret_);
}

namespace device {

// Hashes the label and the public key, then reduces the first four bytes, highest first, to six
// digits. Bytes 00 12 D6 87 are 1234567, which leaves 234567 and gives "234 567".
std::string device_code(std::span<const uint8_t> wrap_public) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, labels::bytes(labels::kDeviceCode).data(),
                              labels::kDeviceCode.size());
    crypto_hash_sha256_update(&st, wrap_public.data(), wrap_public.size());
    std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256_final(&st, digest.data());
    const uint32_t n = (uint32_t{digest[0]} << 24 | uint32_t{digest[1]} << 16 |
                        uint32_t{digest[2]} << 8 | digest[3]) %
                       1'000'000;
    // Seven characters and the terminator fit exactly. The zero padding keeps the width fixed, so
    // 5042 prints as "005 042".
    char out[8];
    std::snprintf(out, sizeof out, "%03u %03u", n / 1000, n % 1000);
    return out;
}

}  // namespace device

}  // namespace account
