#pragma once
// Small helpers the account client's sources share.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace account::detail {

// The bytes of a text, as hashed, sealed or signed.
inline std::span<const uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::array<uint8_t, crypto_hash_sha256_BYTES> sha256(std::span<const uint8_t> bytes) {
    std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

}  // namespace account::detail
