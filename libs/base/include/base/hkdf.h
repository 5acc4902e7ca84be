#pragma once
// HKDF (extract and expand) over libsodium's HMAC-SHA-256 and HMAC-SHA-512.
// The installed libsodium has no HKDF of its own.
#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

// out.size() may be 0 (writes nothing) up to 255 hash lengths. An empty salt means a salt of
// hash-length zero bytes, as the construction defines. Intermediate keys are wiped.
// False only when out is longer than the construction allows.
[[nodiscard]] bool hkdf_sha256(std::span<uint8_t> out, std::span<const uint8_t> salt,
                               std::span<const uint8_t> ikm, std::span<const uint8_t> info);
[[nodiscard]] bool hkdf_sha512(std::span<uint8_t> out, std::span<const uint8_t> salt,
                               std::span<const uint8_t> ikm, std::span<const uint8_t> info);

// The two halves of hkdf_sha512, for protocols that keep the pseudorandom key and expand it
// under several infos. Extract: an empty salt means 64 zero bytes. Expand: false only when out
// is longer than 255 * 64 bytes; the key is used as given, whatever its length.
void hkdf_sha512_extract(std::span<uint8_t, 64> prk, std::span<const uint8_t> salt,
                         std::span<const uint8_t> ikm);
[[nodiscard]] bool hkdf_sha512_expand(std::span<uint8_t> out, std::span<const uint8_t> prk,
                                      std::span<const uint8_t> info);

}  // namespace base
