/*
 * Draws random identifiers from libsodium's generator, hashes with SHA-256 and reads typed members
 * out of JSON bodies. The functions share no state.
 */
#include "service_util.h"

#include <ctime>

#include <sodium.h>

#include "account/b64_field.h"
#include "base/base64.h"
#include "base/hex.h"

namespace acctsvc::util {

std::string random_hex(size_t n) {
    std::vector<uint8_t> bytes(n);
    randombytes_buf(bytes.data(), n);
    return base::to_hex(bytes);
}

std::string random_token() {
    std::vector<uint8_t> bytes(32);
    randombytes_buf(bytes.data(), bytes.size());
    return base::to_base64url(bytes);
}

// No salt goes in, so a token gives the same text each time and can be matched against a kept hash
// by equality.
std::string token_hash(const std::string& token) {
    std::vector<uint8_t> digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(token.data()), token.size());
    return base::to_base64url(digest);
}

std::string digest_hex(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return base::to_hex(digest);
}

std::optional<std::string> string_member(const nlohmann::json& body, const char* name) {
    // find gives end() on a body that is not an object, so an array or a bare number also ends as
    // none.
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<uint8_t>> b64_member(const nlohmann::json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end()) return std::nullopt;
    return account::api::read_b64(*it);
}

std::string utc_text(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string random_uuid() {
    std::vector<uint8_t> bytes(16);
    randombytes_buf(bytes.data(), bytes.size());
    // The high half of byte 6 becomes the version, 4: 0xa7 turns into 0x47.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become the variant, binary 10: 0xff turns into 0xbf.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    const std::string hex = base::to_hex(bytes);
    // The 32 digits split 8-4-4-4-12; with four dashes that makes 36 characters.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace acctsvc::util
