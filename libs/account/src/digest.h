#pragma once
// Small helpers the account client's sources share.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// A 64-bit big-endian number.
inline void append_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// An item of a hashed or authenticated transcript: its length as append_u64, then its bytes.
inline void append_item(std::vector<uint8_t>& out, std::span<const uint8_t> item) {
    append_u64(out, item.size());
    out.insert(out.end(), item.begin(), item.end());
}

}  // namespace account::detail
