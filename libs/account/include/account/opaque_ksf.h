#pragma once
// Key stretching of the password exchange: Argon2id through libargon2, whose lanes are the
// standard's lanes (a single-lane implementation would give other bytes for the same costs).
#include <cstddef>
#include <cstdint>
#include <span>

#include "account/opaque_types.h"

namespace opaque {

struct Argon2Params {
    uint32_t passes;
    uint32_t memory_kib;
    uint32_t lanes;
};

// The costs every registration record of the account service was made with; never lower them.
inline constexpr Argon2Params kArgon2Production{3, 65536, 4};
// The salt of the stretch: the OPRF output is already unique per password and server.
inline constexpr size_t kStretchSaltBytes = 16;

// Argon2id, version 0x13, computing the lanes on as many threads. The secret and the associated
// data may be empty. False on any refusal of libargon2 (sizes or costs out of its range, no
// memory); out is then unspecified.
[[nodiscard]] bool argon2id(std::span<uint8_t> out, std::span<const uint8_t> password,
                            std::span<const uint8_t> salt, std::span<const uint8_t> secret,
                            std::span<const uint8_t> ad, const Argon2Params& params);

// The production stretch: argon2id with kArgon2Production, a salt of 16 zero bytes, 64 bytes out.
[[nodiscard]] bool argon2id_stretch(std::span<const uint8_t, kHashBytes> in,
                                    std::span<uint8_t, kHashBytes> out);

// The identity stretch of the published test vectors: out = in. Never for production.
[[nodiscard]] bool identity_stretch(std::span<const uint8_t, kHashBytes> in,
                                    std::span<uint8_t, kHashBytes> out);

}  // namespace opaque
