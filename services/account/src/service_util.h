#pragma once
// Small helpers of the service's routes: random identifiers, token hashes and strict member reads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace acctsvc::util {

// n random bytes as lower-case hex.
std::string random_hex(size_t n);
// 32 random bytes as base64url: a token.
std::string random_token();
// SHA-256 of a text as base64url: how tokens are kept.
std::string token_hash(const std::string& token);
// SHA-256 of bytes as lower-case hex.
std::string digest_hex(std::span<const uint8_t> bytes);

// The bytes of a text, as OPAQUE's credential identifiers and hashes take them.
inline std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> string_member(const nlohmann::json& body, const char* name);
std::optional<std::vector<uint8_t>> b64_member(const nlohmann::json& body, const char* name);

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_text(int64_t seconds);

// A random (version 4) UUID in its 36-character lower-case form.
std::string random_uuid();

}  // namespace acctsvc::util
