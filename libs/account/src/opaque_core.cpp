/*
 * Supplies the building blocks of the OPAQUE exchange: HMAC and HKDF over SHA-512, scalars and key
 * pairs on ristretto255, Diffie-Hellman values and the masking pad. Randomness and password
 * stretching come from callbacks in the suite, so usable has to accept a suite before the other
 * functions call into it. Functions that can fail answer false, and their output must not be used
 * then. Key material passes through Secret buffers or is wiped with sodium_memzero after its last
 * use.
 */
#include "opaque_core.h"

#include <sodium.h>

#include "base/hkdf.h"

namespace opaque::core {
namespace {

// The largest length a two-byte prefix can hold: 65535 fits, 65536 does not.
constexpr size_t kMaxField = 65535;

}  // namespace

// Both callbacks must be set, and the context and identities must fit their length prefixes in the
// key schedule. An identity that is not given passes.
bool usable(const Suite& s) {
    const auto short_enough = [](const std::optional<Bytes>& id) {
        return !id || id->size() <= kMaxField;
    };
    return s.stretch && s.random && s.context.size() <= kMaxField &&
           short_enough(s.client_identity) && short_enough(s.server_identity);
}

void mac(std::span<uint8_t, kHashBytes> out, std::span<const uint8_t> key, Parts parts) {
    crypto_auth_hmacsha512_state st;
    crypto_auth_hmacsha512_init(&st, key.data(), key.size());
    // The parts run together without separators, so "ab", "c" and "a", "bc" give the same MAC.
    // Callers whose fields vary in size have to add lengths themselves.
    for (auto p : parts) crypto_auth_hmacsha512_update(&st, p.data(), p.size());
    crypto_auth_hmacsha512_final(&st, out.data());
    sodium_memzero(&st, sizeof st);
}

void extract(std::span<uint8_t, kHashBytes> prk, std::span<const uint8_t> ikm) {
    // The empty argument is the salt; the input alone determines the key.
    base::hkdf_sha512_extract(prk, {}, ikm);
}

void expand(std::span<uint8_t> out, std::span<const uint8_t> prk, Parts info) {
    // Infos here are a nonce or identifier plus a short label; a few hundred bytes at most
    // except for credential identifiers, which the server chooses.
    Bytes joined;
    for (auto p : info) joined.insert(joined.end(), p.begin(), p.end());
    (void)base::hkdf_sha512_expand(out, prk, joined);
    sodium_memzero(joined.data(), joined.size());
}

bool random_bytes(const Suite& suite, std::span<uint8_t> out) {
    return suite.random(out);
}

bool random_scalar(const Suite& suite, Secret<kScalarBytes>& out) {
    // Reducing 64 random bytes modulo the group order leaves a negligible bias, which 32 bytes
    // would not.
    Secret<64> wide;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!suite.random(wide.span())) return false;
        crypto_core_ristretto255_scalar_reduce(out.data(), wide.data());
        // Zero has no inverse, so a blind of zero could not be undone. The limit of eight tries
        // makes a source stuck at zero end in false instead of an endless loop.
        if (!sodium_is_zero(out.data(), out.size())) return true;
    }
    return false;
}

bool derive_dh_key_pair(Secret<kScalarBytes>& sk, Element& pk, std::span<const uint8_t> seed) {
    oprf::Scalar s;
    const bool ok = oprf::derive_key_pair(s, pk, seed, text("OPAQUE-DeriveDiffieHellmanKeyPair"));
    // sk is written only on success, while the temporary scalar is wiped either way.
    if (ok) std::copy(s.begin(), s.end(), sk.data());
    sodium_memzero(s.data(), s.size());
    return ok;
}

bool dh_key_pair_from_random(const Suite& suite, Secret<kScalarBytes>& sk, Element& pk) {
    Secret<kSeedBytes> seed;
    return random_bytes(suite, seed.span()) && derive_dh_key_pair(sk, pk, seed.span());
}

// out is written only when the multiplication succeeds.
bool diffie_hellman(std::span<uint8_t, kElementBytes> out,
                    std::span<const uint8_t, kScalarBytes> sk, std::span<const uint8_t> pk) {
    Element shared;
    if (!oprf::scalar_mult(shared, sk, pk)) return false;
    std::copy(shared.begin(), shared.end(), out.begin());
    sodium_memzero(shared.data(), shared.size());
    return true;
}

bool randomized_password(Key& out, std::span<const uint8_t, oprf::kOutputBytes> oprf_output,
                         const Suite& suite) {
    Secret<2 * kHashBytes> joined;
    std::copy(oprf_output.begin(), oprf_output.end(), joined.data());
    // The stretched value fills the second half, behind the OPRF output it was made from.
    // Extracting over both makes the key depend on each of them.
    if (!suite.stretch(oprf_output, joined.span().subspan<kHashBytes, kHashBytes>())) return false;
    extract(out.span(), joined.span());
    return true;
}

// The same seed and identifier give the same key each time, so one seed serves many credentials
// without a stored key for each.
bool oprf_key(Secret<kScalarBytes>& out, std::span<const uint8_t, kOprfSeedBytes> oprf_seed,
              std::span<const uint8_t> credential_identifier) {
    Secret<kSeedBytes> seed;
    expand(seed.span(), oprf_seed, {credential_identifier, text("OprfKey")});
    oprf::Scalar s;
    oprf::Element unused;
    const bool ok = oprf::derive_key_pair(s, unused, seed.span(), text("OPAQUE-DeriveKeyPair"));
    if (ok) std::copy(s.begin(), s.end(), out.data());
    sodium_memzero(s.data(), s.size());
    return ok;
}

void mask(std::span<uint8_t, kMaskedBytes> inout, std::span<const uint8_t, kHashBytes> masking_key,
          std::span<const uint8_t, kNonceBytes> masking_nonce) {
    Secret<kMaskedBytes> pad;
    expand(pad.span(), masking_key, {masking_nonce, text("CredentialResponsePad")});
    // XOR undoes itself, so one function both masks and unmasks: 5A with pad byte 0F gives 55, and
    // 55 with 0F gives 5A again. The nonce is part of the pad's derivation, so both sides need the
    // same one.
    for (size_t i = 0; i < kMaskedBytes; ++i) inout[i] ^= pad.data()[i];
}

}  // namespace opaque::core
