// The envelope: a nonce and a tag from which the password alone re-derives the client's key pair
// and proves that the server's public key and both identities are the ones registered.
#include <sodium.h>

#include "opaque_core.h"

namespace opaque::core {
namespace {

// Key material that the envelope does not hold: store and recover each derive it from the
// randomized password and the envelope nonce.
struct EnvelopeKeys {
    Key auth_key;
    Key export_key;
    Secret<kScalarBytes> private_key;
    Element public_key;
};

// Each label yields an output independent of the others under the same key and nonce. Registration
// and login both come through here, so changing a label or the part order makes existing envelopes
// impossible to open.
bool envelope_keys(EnvelopeKeys& k, const Key& rwd, std::span<const uint8_t, kNonceBytes> nonce) {
    expand(k.auth_key.span(), rwd.span(), {nonce, text("AuthKey")});
    expand(k.export_key.span(), rwd.span(), {nonce, text("ExportKey")});
    Secret<kSeedBytes> seed;
    expand(seed.span(), rwd.span(), {nonce, text("PrivateKey")});
    return derive_dh_key_pair(k.private_key, k.public_key, seed.span());
}

// The nonce and public key have fixed sizes, but the identities vary, so each carries its length.
// Without it, identities "ab" and "c" would give the same MAC input as "a" and "bc".
void envelope_tag(std::span<uint8_t, kHashBytes> tag, const Key& auth_key,
                  std::span<const uint8_t, kNonceBytes> nonce, const Credentials& c) {
    const auto server_len = be16(c.server_identity.size());
    const auto client_len = be16(c.client_identity.size());
    mac(tag, auth_key.span(),
        {nonce, c.server_public_key, server_len, c.server_identity, client_len, c.client_identity});
}

}  // namespace

Credentials credentials(ElementIn server_public_key, ElementIn client_public_key,
                        const Suite& suite) {
    Credentials c;
    std::copy(server_public_key.begin(), server_public_key.end(), c.server_public_key.begin());
    // Only an unset identity falls back to the public key; one that is set but empty stays empty.
    c.server_identity =
        suite.server_identity.value_or(Bytes(server_public_key.begin(), server_public_key.end()));
    c.client_identity =
        suite.client_identity.value_or(Bytes(client_public_key.begin(), client_public_key.end()));
    return c;
}

bool store(Stored& out, const Key& rwd, ElementIn server_public_key, const Suite& suite) {
    std::array<uint8_t, kNonceBytes> nonce;
    EnvelopeKeys k;
    if (!random_bytes(suite, nonce) || !envelope_keys(k, rwd, nonce)) return false;
    // No nonce goes in here: the nonce lies inside the envelope, which travels under the mask, so
    // the client needs this key before it can read the nonce.
    expand(out.masking_key.span(), rwd.span(), {text("MaskingKey")});
    const Credentials c = credentials(server_public_key, k.public_key, suite);
    std::copy(nonce.begin(), nonce.end(), out.envelope.begin());
    envelope_tag(std::span(out.envelope).subspan<kNonceBytes>(), k.auth_key, nonce, c);
    out.client_public_key = k.public_key;
    out.export_key = std::move(k.export_key);
    return true;
}

bool recover(Recovered& out, const Key& rwd, ElementIn server_public_key,
             std::span<const uint8_t, kEnvelopeBytes> envelope, const Suite& suite) {
    const auto nonce = envelope.first<kNonceBytes>();
    EnvelopeKeys k;
    if (!envelope_keys(k, rwd, nonce)) return false;
    // The client's public key comes from the derivation, so a wrong password already changes it
    // and the auth key.
    Credentials c = credentials(server_public_key, k.public_key, suite);
    std::array<uint8_t, kHashBytes> expected;
    envelope_tag(expected, k.auth_key, nonce, c);
    // Constant-time comparison. out is written only after it succeeds, so a failed login leaves
    // out as it was.
    if (sodium_memcmp(expected.data(), envelope.data() + kNonceBytes, kHashBytes) != 0)
        return false;
    out.client_private_key = std::move(k.private_key);
    out.credentials = std::move(c);
    out.export_key = std::move(k.export_key);
    return true;
}

}  // namespace opaque::core
