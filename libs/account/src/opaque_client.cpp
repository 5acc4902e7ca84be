/*
 * Runs the client's side of OPAQUE login and registration, each in two steps around one answer
 * from the server. A start call blinds the password and returns a state with the blind; the
 * matching finish call uses up that state and needs the same password and suite. Both finishes
 * turn the server's evaluated element into the password's key. Login opens the envelope with it
 * and checks the server's MAC before giving out keys, while registration builds the record for the
 * server from it. Start and registration failures carry a reason; login finishes give only
 * nullopt.
 */
#include <sodium.h>

#include "account/opaque.h"
#include "opaque_core.h"

namespace opaque {
namespace {

using core::Key;

// N is named by the caller, so a source of the wrong size does not compile. The caller has to keep
// offset + N within M.
template <size_t N, size_t M>
void put(std::array<uint8_t, M>& to, size_t offset, std::span<const uint8_t, N> from) {
    std::copy(from.begin(), from.end(), to.begin() + offset);
}

// The password's key: OPRF output, stretched and extracted.
bool password_key(Key& rwd, std::string_view password, const Secret<kScalarBytes>& blind,
                  std::span<const uint8_t> evaluated, const Suite& suite) {
    Secret<oprf::kOutputBytes> output;
    // The order matters: finalize fills output, which the stretch then reads. If finalize fails,
    // the costly stretch is not run.
    return oprf::finalize(output.span(), core::text(password), blind.span(), evaluated) &&
           core::randomized_password(rwd, output.span(), suite);
}

// The server's public key and the envelope, unmasked with the password's masking key.
void unmask(Secret<kMaskedBytes>& out, const Key& rwd, std::span<const uint8_t, kNonceBytes> nonce,
            std::span<const uint8_t, kMaskedBytes> masked) {
    Key masking_key;
    core::expand(masking_key.span(), rwd.span(), {core::text("MaskingKey")});
    // The masked bytes are copied first because core::mask works in place. A wrong password raises
    // no error here; it gives meaningless bytes, which login_finish_keys has to refuse.
    std::copy(masked.begin(), masked.end(), out.data());
    core::mask(out.span(), masking_key.span(), nonce);
}

// Everything after the envelope opened: the three Diffie-Hellman values, the schedule and the
// server's MAC.
bool authenticate(LoginKeys& keys, const Login& s, core::Recovered& r, std::span<const uint8_t> ke2,
                  const Suite& suite) {
    const auto server_keyshare = core::fixed<kElementBytes>(ke2, core::kKe2Keyshare);
    const auto server_mac = core::fixed<kHashBytes>(ke2, core::kKe2Mac);
    // Three shared values of 32 bytes fill the 96 in a fixed order: session secret with the
    // server's key share, session secret with its long-term key, then the client's long-term key
    // with the key share. Both sides must use this order or their schedules differ.
    Secret<3 * kElementBytes> ikm;
    const auto dh = ikm.span();
    const auto server_key = std::span<const uint8_t>(r.credentials.server_public_key);
    if (!core::diffie_hellman(dh.subspan<0, 32>(), s.client_secret.span(), server_keyshare) ||
        !core::diffie_hellman(dh.subspan<32, 32>(), s.client_secret.span(), server_key) ||
        !core::diffie_hellman(dh.subspan<64, 32>(), r.client_private_key.span(), server_keyshare)) {
        return false;
    }
    core::Schedule schedule;
    const core::Transcript t{s.ke1, core::fixed<kCredentialResponseBytes>(ke2, 0),
                             core::fixed<kNonceBytes>(ke2, core::kKe2ServerNonce), server_keyshare};
    core::key_schedule(schedule, suite, r.credentials, t, ikm.span());
    // Compared in constant time. A match shows that the server reached the same keys over the same
    // transcript; keys is filled only after it, so a failure leaves it untouched.
    if (sodium_memcmp(schedule.server_mac.data(), server_mac.data(), kHashBytes) != 0) return false;
    keys.ke3 = std::move(schedule.client_mac);
    keys.session_key = std::move(schedule.session_key);
    keys.export_key = std::move(r.export_key);
    return true;
}

}  // namespace

Outcome<Login> login_start(std::string_view password, const Suite& suite) {
    if (!core::usable(suite)) return Outcome<Login>::fail("unusable suite");
    Login s;
    oprf::Element blinded, keyshare;
    std::array<uint8_t, kNonceBytes> nonce;
    // The suite's source is drawn on in a fixed order: blind, nonce, then the key pair's seed. A
    // source that replays set bytes gives the same ke1 only while that order holds.
    if (!core::random_scalar(suite, s.blind)) return Outcome<Login>::fail("random source failed");
    if (!oprf::blind(blinded, core::text(password), s.blind.span())) {
        return Outcome<Login>::fail("password cannot be blinded");
    }
    if (!core::random_bytes(suite, nonce) ||
        !core::dh_key_pair_from_random(suite, s.client_secret, keyshare)) {
        return Outcome<Login>::fail("random source failed");
    }
    // ke1 is the blinded element, the nonce and the key share, end to end. The same bytes enter
    // the transcript later, so the server has to receive them unchanged.
    put<kElementBytes>(s.ke1, 0, std::span(blinded));
    put<kNonceBytes>(s.ke1, kElementBytes, std::span(nonce));
    put<kElementBytes>(s.ke1, kElementBytes + kNonceBytes, std::span(keyshare));
    return Outcome<Login>{std::move(s), {}};
}

std::optional<LoginKeys> login_finish_keys(Login&& state, std::string_view password,
                                           std::span<const uint8_t> ke2, const Suite& suite) {
    // The state is taken over before the first check, so a refused attempt uses it up too and a
    // new one begins at login_start.
    const Login s = std::move(state);
    // The exact size is tested before ke2 is cut up, because the pieces below are taken at fixed
    // offsets.
    if (!core::usable(suite) || ke2.size() != kKe2Bytes) return std::nullopt;
    Key rwd;
    if (!password_key(rwd, password, s.blind, ke2.first(kElementBytes), suite)) return std::nullopt;
    Secret<kMaskedBytes> unmasked;
    unmask(unmasked, rwd, core::fixed<kNonceBytes>(ke2, core::kKe2MaskingNonce),
           core::fixed<kMaskedBytes>(ke2, core::kKe2Masked));
    // The unmasked bytes hold the server's public key first and the envelope last. After a wrong
    // password both are noise, so the key is tested as a group element before recover works with
    // it.
    const auto server_key = unmasked.span().first<kElementBytes>();
    core::Recovered r;
    if (!oprf::valid_element(server_key) ||
        !core::recover(r, rwd, server_key, unmasked.span().last<kEnvelopeBytes>(), suite)) {
        return std::nullopt;
    }
    LoginKeys keys;
    if (!authenticate(keys, s, r, ke2, suite)) return std::nullopt;
    return keys;
}

// For callers that need only the message to send: the session key and the export key are dropped
// here.
std::optional<Secret<kKe3Bytes>> login_finish(Login&& state, std::string_view password,
                                              std::span<const uint8_t> ke2, const Suite& suite) {
    auto keys = login_finish_keys(std::move(state), password, ke2, suite);
    if (!keys) return std::nullopt;
    return std::move(keys->ke3);
}

Outcome<Registration> register_start(std::string_view password, const Suite& suite) {
    if (!core::usable(suite)) return Outcome<Registration>::fail("unusable suite");
    Registration s;
    if (!core::random_scalar(suite, s.blind)) {
        return Outcome<Registration>::fail("random source failed");
    }
    // The request is what the server gets; the blind stays in the state, since
    // register_finish_keys needs it to undo the blinding.
    if (!oprf::blind(s.request, core::text(password), s.blind.span())) {
        return Outcome<Registration>::fail("password cannot be blinded");
    }
    return Outcome<Registration>{std::move(s), {}};
}

Outcome<RegistrationResult> register_finish_keys(Registration&& state, std::string_view password,
                                                 std::span<const uint8_t> response,
                                                 const Suite& suite) {
    using Out = Outcome<RegistrationResult>;
    const Registration s = std::move(state);
    if (!core::usable(suite)) return Out::fail("unusable suite");
    // Tested before the response is split into the evaluated element and, right after it, the
    // server's public key.
    if (response.size() != kRegistrationResponseBytes)
        return Out::fail("response of the wrong size");
    const auto evaluated = response.first<kElementBytes>();
    const auto server_key = core::fixed<kElementBytes>(response, kElementBytes);
    // Both elements are checked before the password is stretched, so a malformed answer is refused
    // early and with its own reason.
    if (!oprf::valid_element(evaluated)) return Out::fail("invalid evaluated element");
    if (!oprf::valid_element(server_key)) return Out::fail("invalid server public key");
    Key rwd;
    if (!password_key(rwd, password, s.blind, evaluated, suite)) return Out::fail("stretch failed");
    core::Stored stored;
    if (!core::store(stored, rwd, server_key, suite)) return Out::fail("random source failed");
    RegistrationResult result;
    // The record is the client's public key, the masking key and the envelope, in that order and
    // without gaps. The export key is returned beside it and is not part of it.
    put<kElementBytes>(result.record, 0,
                       std::span<const uint8_t, kElementBytes>(stored.client_public_key));
    put<kHashBytes>(result.record, kElementBytes, stored.masking_key.span());
    put<kEnvelopeBytes>(result.record, kElementBytes + kHashBytes,
                        std::span<const uint8_t, kEnvelopeBytes>(stored.envelope));
    result.export_key = std::move(stored.export_key);
    return Out{std::move(result), {}};
}

Outcome<std::array<uint8_t, kRecordBytes>> register_finish(Registration&& state,
                                                           std::string_view password,
                                                           std::span<const uint8_t> response,
                                                           const Suite& suite) {
    auto full = register_finish_keys(std::move(state), password, response, suite);
    // The reason for the failure is passed on unchanged.
    if (!full) return {std::nullopt, std::move(full.error)};
    return {full->record, {}};
}

}  // namespace opaque
