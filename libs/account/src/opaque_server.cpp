/*
 * Server side of the password exchange: it creates or restores the long-term setup, answers
 * registration requests and runs the login. login_respond validates its inputs, fills the
 * credential response at the front of KE2, then has auth_response append the key exchange, whose
 * transcript covers those first bytes. The login state it returns holds the expected client MAC
 * and the session key, and login_finish releases the key only for a matching KE3. Setup is read
 * but not changed by the responses.
 */
#include "account/opaque_server.h"

#include <sodium.h>

#include <algorithm>

#include "opaque_core.h"

namespace opaque::server {
namespace {

template <typename T>
Outcome<T> fail(const char* why) {
    return Outcome<T>::fail(why);
}

// Accepts only nonzero scalars below the group order, by reducing and checking that nothing
// changed. The encoding of the order plus 5 reduces to 5, differs from the input and is refused,
// while 5 itself passes. The size test comes first because the libsodium calls read a fixed number
// of bytes.
bool canonical_scalar(std::span<const uint8_t> s) {
    if (s.size() != kScalarBytes || sodium_is_zero(s.data(), s.size())) return false;
    // The reduction reads 64 little-endian bytes and the copy fills just the low ones, so the
    // check needs the rest of wide to be zero.
    Secret<64> wide;
    Secret<kScalarBytes> reduced;
    std::copy(s.begin(), s.end(), wide.data());
    crypto_core_ristretto255_scalar_reduce(reduced.data(), wide.data());
    return sodium_memcmp(reduced.data(), s.data(), kScalarBytes) == 0;
}

// The evaluated element of a blinded one under this credential's OPRF key.
bool evaluate(oprf::Element& out, const Setup& setup, std::span<const uint8_t> blinded,
              std::span<const uint8_t> credential_identifier) {
    // Fails when the key derivation fails or when blinded is not a valid element.
    Secret<kScalarBytes> key;
    return core::oprf_key(key, setup.oprf_seed.span(), credential_identifier) &&
           oprf::scalar_mult(out, key.span(), blinded);
}

// The credential response: evaluated element, masking nonce, and the server's public key with
// the envelope under the record's masking pad.
bool credential_response(std::span<uint8_t, kCredentialResponseBytes> out, const Setup& setup,
                         std::span<const uint8_t> record, std::span<const uint8_t> credential_id,
                         std::span<const uint8_t> blinded, const Suite& suite) {
    oprf::Element evaluated;
    if (!evaluate(evaluated, setup, blinded, credential_id)) return false;
    std::copy(evaluated.begin(), evaluated.end(), out.begin());
    // A view into out, so the nonce is drawn straight into the message. A fresh one each time
    // gives the same record a different pad at each login.
    const auto nonce = out.subspan<core::kKe2MaskingNonce, kNonceBytes>();
    if (!core::random_bytes(suite, nonce)) return false;
    const auto masked = out.subspan<core::kKe2Masked, kMaskedBytes>();
    std::copy(setup.public_key.begin(), setup.public_key.end(), masked.begin());
    // A record is the client's public key (32 bytes), the masking key (64 bytes) and then the
    // envelope, which so starts at byte 96.
    const auto envelope = record.subspan(kElementBytes + kHashBytes, kEnvelopeBytes);
    std::copy(envelope.begin(), envelope.end(), masked.begin() + kElementBytes);
    // Works in place, so both the public key and the envelope have to be copied in before this.
    core::mask(masked, core::fixed<kHashBytes>(record, kElementBytes), nonce);
    return true;
}

// The rest of KE2 after the credential response: the server nonce, the ephemeral key share and
// the server's MAC; the state keeps the client MAC to expect and the session key.
bool auth_response(Response& r, const Setup& setup, std::span<const uint8_t> record,
                   std::span<const uint8_t, kKe1Bytes> ke1, const Suite& suite) {
    // The credential response must already be in r.ke2, since the transcript below reads it from
    // there.
    const auto ke2 = std::span(r.ke2);
    const auto nonce = ke2.subspan<core::kKe2ServerNonce, kNonceBytes>();
    // Drawn anew for each login and not kept in the state.
    Secret<kScalarBytes> ephemeral;
    oprf::Element keyshare;
    if (!core::random_bytes(suite, nonce) ||
        !core::dh_key_pair_from_random(suite, ephemeral, keyshare)) {
        return false;
    }
    std::copy(keyshare.begin(), keyshare.end(), ke2.begin() + core::kKe2Keyshare);

    const auto client_keyshare = ke1.last<kElementBytes>();
    const auto client_key = core::fixed<kElementBytes>(record, 0);
    Secret<3 * kElementBytes> ikm;
    const auto dh = ikm.span();
    // The order is part of the protocol: ephemeral with ephemeral, server's static with client's
    // ephemeral, server's ephemeral with client's static. The client has to concatenate the same
    // three results in the same order or the two sides derive different keys.
    if (!core::diffie_hellman(dh.subspan<0, 32>(), ephemeral.span(), client_keyshare) ||
        !core::diffie_hellman(dh.subspan<32, 32>(), setup.private_key.span(), client_keyshare) ||
        !core::diffie_hellman(dh.subspan<64, 32>(), ephemeral.span(), client_key)) {
        return false;  // elements were checked: not reached
    }
    core::Schedule schedule;
    // The client binds the same public keys and identities, so a suite with other identities than
    // the client's makes the MACs disagree.
    const auto creds = core::credentials(setup.public_key, client_key, suite);
    const core::Transcript t{ke1, ke2.first<kCredentialResponseBytes>(), nonce,
                             std::span<const uint8_t, kElementBytes>(keyshare)};
    core::key_schedule(schedule, suite, creds, t, ikm.span());
    // The server MAC fills the last 64 bytes of KE2 and can be written only now, as it is computed
    // over what precedes it.
    std::copy(schedule.server_mac.begin(), schedule.server_mac.end(), ke2.end() - kHashBytes);
    r.state.expected_client_mac = std::move(schedule.client_mac);
    r.state.session_key = std::move(schedule.session_key);
    return true;
}

}  // namespace

// The suite is checked first because the draws below call its random hook.
Outcome<Setup> make_setup(const Suite& suite) {
    if (!core::usable(suite)) return fail<Setup>("unusable suite");
    Setup s;
    oprf::Element pk;
    if (!core::random_bytes(suite, s.oprf_seed.span()) ||
        !core::dh_key_pair_from_random(suite, s.private_key, pk)) {
        return fail<Setup>("random source failed");
    }
    s.public_key = pk;
    return Outcome<Setup>{std::move(s), {}};
}

// Restores a setup from stored secrets. The public key is recomputed from the private one, so the
// two cannot disagree.
Outcome<Setup> setup_from(std::span<const uint8_t> oprf_seed,
                          std::span<const uint8_t> private_key) {
    if (oprf_seed.size() != kOprfSeedBytes) return fail<Setup>("OPRF seed of the wrong size");
    if (!canonical_scalar(private_key)) return fail<Setup>("invalid private key");
    Setup s;
    std::copy(oprf_seed.begin(), oprf_seed.end(), s.oprf_seed.data());
    std::copy(private_key.begin(), private_key.end(), s.private_key.data());
    if (!oprf::public_key(s.public_key, s.private_key.span()))
        return fail<Setup>("invalid private key");
    return Outcome<Setup>{std::move(s), {}};
}

// The response is the evaluated element followed by the server's public key. Nothing random is
// drawn, so the same setup, request and credential identifier give the same response.
Outcome<std::array<uint8_t, kRegistrationResponseBytes>> registration_response(
    const Setup& setup, std::span<const uint8_t> request, std::span<const uint8_t> credential_id) {
    using Out = Outcome<std::array<uint8_t, kRegistrationResponseBytes>>;
    if (request.size() != kRegistrationRequestBytes) return Out::fail("request of the wrong size");
    oprf::Element evaluated;
    if (!evaluate(evaluated, setup, request, credential_id)) return Out::fail("invalid request");
    std::array<uint8_t, kRegistrationResponseBytes> response;
    std::copy(evaluated.begin(), evaluated.end(), response.begin());
    std::copy(setup.public_key.begin(), setup.public_key.end(), response.begin() + kElementBytes);
    return Out{response, {}};
}

// The size test guards the slice after it. Only the client's public key can be checked; the
// masking key and envelope are taken as plain bytes.
bool valid_record(std::span<const uint8_t> record) {
    return record.size() == kRecordBytes && oprf::valid_element(record.first(kElementBytes));
}

// Sizes are settled before any fixed-size view is taken of record or ke1.
Outcome<Response> login_respond(const Setup& setup, std::span<const uint8_t> record,
                                std::span<const uint8_t> credential_id,
                                std::span<const uint8_t> ke1, const Suite& suite) {
    if (!core::usable(suite)) return fail<Response>("unusable suite");
    if (!valid_record(record)) return fail<Response>("invalid record");
    if (ke1.size() != kKe1Bytes) return fail<Response>("KE1 of the wrong size");
    // KE1 is the blinded element, the client nonce and the key share. The share is checked here so
    // that the Diffie-Hellman steps cannot fail on it; the blinded element is checked when it is
    // evaluated.
    if (!oprf::valid_element(ke1.subspan(kElementBytes + kNonceBytes)))
        return fail<Response>("invalid KE1");
    Response r;
    const auto ke2 = std::span(r.ke2);
    if (!credential_response(ke2.first<kCredentialResponseBytes>(), setup, record, credential_id,
                             ke1.first(kElementBytes), suite)) {
        return fail<Response>("invalid KE1 or random source failed");
    }
    if (!auth_response(r, setup, record, core::fixed<kKe1Bytes>(ke1, 0), suite)) {
        return fail<Response>("random source failed");
    }
    return Outcome<Response>{std::move(r), {}};
}

// The state is moved into a local that ends with the call, whether or not the MAC matches, so one
// state serves one attempt.
std::optional<Secret<kHashBytes>> login_finish(LoginState&& state, std::span<const uint8_t> ke3) {
    LoginState s = std::move(state);
    // The size test must come first, because the constant-time comparison reads kKe3Bytes from
    // ke3.
    if (ke3.size() != kKe3Bytes ||
        sodium_memcmp(ke3.data(), s.expected_client_mac.data(), kKe3Bytes) != 0) {
        return std::nullopt;
    }
    return std::move(s.session_key);
}

}  // namespace opaque::server
