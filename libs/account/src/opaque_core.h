#pragma once
// Primitives shared by the client and the server side of the password exchange: the key
// derivations, the envelope that lets the password recover the client's key pair, and the 3DH
// key schedule. Internal to the account library.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "account/opaque_types.h"
#include "account/oprf.h"

namespace opaque::core {

using Bytes = std::vector<uint8_t>;
using Parts = std::initializer_list<std::span<const uint8_t>>;
using Key = Secret<kHashBytes>;
using Element = oprf::Element;
using ElementIn = std::span<const uint8_t, kElementBytes>;

// Where KE2's fields begin: evaluated element, masking nonce, masked response (the credential
// response), then server nonce, server key share and server MAC.
inline constexpr size_t kKe2MaskingNonce = kElementBytes;
inline constexpr size_t kKe2Masked = kKe2MaskingNonce + kNonceBytes;
inline constexpr size_t kKe2ServerNonce = kCredentialResponseBytes;
inline constexpr size_t kKe2Keyshare = kKe2ServerNonce + kNonceBytes;
inline constexpr size_t kKe2Mac = kKe2Keyshare + kElementBytes;
static_assert(kKe2Mac + kHashBytes == kKe2Bytes);

// A text's bytes, and a length as two big-endian bytes (callers keep it below 65536).
inline std::span<const uint8_t> text(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::array<uint8_t, 2> be16(size_t n) {
    return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// True when the suite can run: both hooks set, context and identities short enough to encode.
bool usable(const Suite& suite);

// HMAC-SHA-512 and the two HKDF-SHA-512 halves over concatenated parts. expand cannot fail
// for the lengths used here (at most 128 bytes).
void mac(std::span<uint8_t, kHashBytes> out, std::span<const uint8_t> key, Parts parts);
void extract(std::span<uint8_t, kHashBytes> prk, std::span<const uint8_t> ikm);
void expand(std::span<uint8_t> out, std::span<const uint8_t> prk, Parts info);

// From the suite's random hook. A scalar is 64 random bytes reduced modulo the group order,
// drawn again when zero; false when the hook fails.
bool random_bytes(const Suite& suite, std::span<uint8_t> out);
bool random_scalar(const Suite& suite, Secret<kScalarBytes>& out);

// The Diffie-Hellman key pair of a 32-byte seed.
bool derive_dh_key_pair(Secret<kScalarBytes>& sk, Element& pk, std::span<const uint8_t> seed);
bool dh_key_pair_from_random(const Suite& suite, Secret<kScalarBytes>& sk, Element& pk);

// One Diffie-Hellman step into out; false when the public element is invalid.
bool diffie_hellman(std::span<uint8_t, kElementBytes> out,
                    std::span<const uint8_t, kScalarBytes> sk, std::span<const uint8_t> pk);

// The password's OPRF output stretched and extracted into the key that opens the envelope.
bool randomized_password(Key& out, std::span<const uint8_t, oprf::kOutputBytes> oprf_output,
                         const Suite& suite);

// The per-credential OPRF key the server derives from its seed.
bool oprf_key(Secret<kScalarBytes>& out, std::span<const uint8_t, kOprfSeedBytes> oprf_seed,
              std::span<const uint8_t> credential_identifier);

// The masking pad over the server's public key and the envelope.
void mask(std::span<uint8_t, kMaskedBytes> inout, std::span<const uint8_t, kHashBytes> masking_key,
          std::span<const uint8_t, kNonceBytes> masking_nonce);

// The public credentials that the envelope and the transcript bind: identities resolved.
struct Credentials {
    Element server_public_key;
    Bytes server_identity;
    Bytes client_identity;
};
Credentials credentials(ElementIn server_public_key, ElementIn client_public_key,
                        const Suite& suite);

struct Stored {
    std::array<uint8_t, kEnvelopeBytes> envelope;
    Element client_public_key;
    Key masking_key;
    Key export_key;
};
// Makes the envelope at registration; draws its nonce from the suite.
bool store(Stored& out, const Key& rwd, ElementIn server_public_key, const Suite& suite);

struct Recovered {
    Secret<kScalarBytes> client_private_key;
    Credentials credentials;
    Key export_key;
};
// Opens the envelope at login; false when its tag does not verify (wrong password).
bool recover(Recovered& out, const Key& rwd, ElementIn server_public_key,
             std::span<const uint8_t, kEnvelopeBytes> envelope, const Suite& suite);

// The 3DH key schedule over the transcript; both sides run it on the same inputs.
struct Schedule {
    std::array<uint8_t, kHashBytes> server_mac;
    Secret<kHashBytes> client_mac;
    Key session_key;
};
struct Transcript {
    std::span<const uint8_t, kKe1Bytes> ke1;
    std::span<const uint8_t, kCredentialResponseBytes> credential_response;
    std::span<const uint8_t, kNonceBytes> server_nonce;
    std::span<const uint8_t, kElementBytes> server_keyshare;
};
void key_schedule(Schedule& out, const Suite& suite, const Credentials& creds, const Transcript& t,
                  std::span<const uint8_t, 3 * kElementBytes> ikm);

// The N bytes at offset, as a fixed-size view; the caller has checked the size.
template <size_t N>
std::span<const uint8_t, N> fixed(std::span<const uint8_t> s, size_t offset) {
    return s.subspan(offset).first<N>();
}

}  // namespace opaque::core
