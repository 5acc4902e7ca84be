// The 3DH key schedule: one transcript hash, two MAC keys and the session key.
#include <sodium.h>

#include <string>
#include <string_view>

#include "opaque_core.h"

namespace opaque::core {
namespace {

// Expand under a length, an "OPAQUE-" label and a short context, each length-prefixed.
void derive_secret(std::span<uint8_t, kHashBytes> out, std::span<const uint8_t> secret,
                   std::string_view label, std::span<const uint8_t> context) {
    // "HandshakeSecret" becomes a label of 22 bytes. Label and context each get a one-byte length,
    // so neither may exceed 255 bytes; the contexts used here are empty or a 64-byte hash.
    const std::string full = "OPAQUE-" + std::string(label);
    const auto length = be16(out.size());
    const uint8_t label_len = static_cast<uint8_t>(full.size());
    const uint8_t context_len = static_cast<uint8_t>(context.size());
    expand(out, secret, {length, {&label_len, 1}, text(full), {&context_len, 1}, context});
}

}  // namespace

void key_schedule(Schedule& out, const Suite& suite, const Credentials& c, const Transcript& t,
                  std::span<const uint8_t, 3 * kElementBytes> ikm) {
    // The lengths are named variables because preamble holds views, which must stay valid until
    // the hash loop has run. Each length goes before its field of varying size, so bytes cannot
    // shift from one field to the next and give the same hash.
    const auto context_len = be16(suite.context.size());
    const auto client_len = be16(c.client_identity.size());
    const auto server_len = be16(c.server_identity.size());
    const Parts preamble = {text("OPAQUEv1-"), context_len,       suite.context,
                            client_len,        c.client_identity, t.ke1,
                            server_len,        c.server_identity, t.credential_response,
                            t.server_nonce,    t.server_keyshare};
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    for (auto p : preamble) crypto_hash_sha512_update(&st, p.data(), p.size());
    crypto_hash_sha512_state with_mac =
        st;  // the client's MAC covers the preamble and the server's
    std::array<uint8_t, kHashBytes> preamble_hash, preamble_mac_hash;
    crypto_hash_sha512_final(&st, preamble_hash.data());

    Key prk, handshake, km2, km3;
    extract(prk.span(), ikm);
    // The keys form a tree: prk yields the handshake secret and the session key, and the handshake
    // secret yields both MAC keys. Only the first two are bound to the preamble's hash directly;
    // km2 and km3 get it through the handshake secret.
    derive_secret(handshake.span(), prk.span(), "HandshakeSecret", preamble_hash);
    derive_secret(out.session_key.span(), prk.span(), "SessionKey", preamble_hash);
    derive_secret(km2.span(), handshake.span(), "ServerMAC", {});
    derive_secret(km3.span(), handshake.span(), "ClientMAC", {});

    mac(out.server_mac, km2.span(), {preamble_hash});
    // The server's MAC has to be finished first, because its bytes are hashed after the preamble
    // to form the input of the client's MAC.
    crypto_hash_sha512_update(&with_mac, out.server_mac.data(), out.server_mac.size());
    crypto_hash_sha512_final(&with_mac, preamble_mac_hash.data());
    mac(out.client_mac.span(), km3.span(), {preamble_mac_hash});
}

}  // namespace opaque::core
