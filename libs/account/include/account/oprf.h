#pragma once
// The oblivious pseudorandom function over ristretto255 with SHA-512 (base mode, no proofs),
// and the hashing to the group and to scalars that it stands on.
//
// Elements are 32-byte canonical ristretto255 encodings; scalars are 32-byte little-endian values
// below the group order. Nothing here keeps state or reads randomness: the caller supplies
// every blind and seed. Outputs are written only on success; secret temporaries are wiped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace oprf {

inline constexpr size_t kElementBytes = 32;
inline constexpr size_t kScalarBytes = 32;
inline constexpr size_t kOutputBytes = 64;

using Element = std::array<uint8_t, kElementBytes>;
using Scalar = std::array<uint8_t, kScalarBytes>;
using ElementIn = std::span<const uint8_t, kElementBytes>;
using ScalarIn = std::span<const uint8_t, kScalarBytes>;

// expand_message_xmd with SHA-512. False when out is empty or longer than 255 hash blocks or
// 65535 bytes, or when dst is longer than 255 bytes.
[[nodiscard]] bool expand_message_xmd(std::span<uint8_t> out, std::span<const uint8_t> msg,
                                      std::span<const uint8_t> dst);

// True for the canonical encoding of a group element other than the identity: the check every
// element from a peer must pass.
[[nodiscard]] bool valid_element(std::span<const uint8_t> bytes);

// The input's element under this suite's hash-to-group tag. False when the input is longer than
// 65535 bytes or maps to the identity.
[[nodiscard]] bool hash_to_group(Element& out, std::span<const uint8_t> input);

// A key pair derived from a seed and an info text of at most 65535 bytes. False (outputs
// untouched) when the info is too long or 256 counters all give the zero scalar.
[[nodiscard]] bool derive_key_pair(Scalar& sk, Element& pk, std::span<const uint8_t> seed,
                                   std::span<const uint8_t> info);

// blind * H(input). False as hash_to_group, or for a zero blind.
[[nodiscard]] bool blind(Element& blinded, std::span<const uint8_t> input, ScalarIn blind);

// k * element: the server's evaluation, and equally a Diffie-Hellman step. False when the element
// is not valid or the product is the identity.
[[nodiscard]] bool scalar_mult(Element& out, ScalarIn k, std::span<const uint8_t> element);

// The public key of a secret scalar. False for a zero scalar.
[[nodiscard]] bool public_key(Element& out, ScalarIn sk);

// The function's output: SHA-512 over the input and the unblinded element. False when the
// evaluated element is invalid, the blind is zero or the input is longer than 65535 bytes.
[[nodiscard]] bool finalize(std::span<uint8_t, kOutputBytes> out, std::span<const uint8_t> input,
                            ScalarIn blind, std::span<const uint8_t> evaluated);

}  // namespace oprf
