#pragma once
// The client side of the account password exchange. The password never leaves the device: it
// only blinds an OPRF request, and later opens the envelope the server keeps.
//
// Calling order: login_start, send KE1, receive KE2, login_finish with that same state;
// register_start, send the request, receive the response, register_finish with that same state.
// A state serves one finish only (finish consumes it). Every function is pure: no shared state,
// safe on any thread. Secrets inside states and results are wiped when dropped.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "account/opaque_types.h"

namespace opaque {

// The client's state between KE1 and KE2: the OPRF blind, the ephemeral key-exchange secret and
// the serialised KE1 (which holds the client nonce). It does not hold the password.
struct Login {
    Secret<kScalarBytes> blind;
    Secret<kScalarBytes> client_secret;
    std::array<uint8_t, kKe1Bytes> ke1;
};

// The client's state between the registration request and its response: the OPRF blind and the
// 32-byte request (the blinded element). It does not hold the password.
struct Registration {
    Secret<kScalarBytes> blind;
    std::array<uint8_t, kRegistrationRequestBytes> request;
};

// Everything a login yields. Only ke3 goes on the wire; the keys are for tests and for callers
// that bind further secrets to the exchange.
struct LoginKeys {
    Secret<kKe3Bytes> ke3;
    Secret<kHashBytes> session_key;
    Secret<kHashBytes> export_key;
};

struct RegistrationResult {
    std::array<uint8_t, kRecordBytes> record;
    Secret<kHashBytes> export_key;
};

// The password is used as its bytes (UTF-8). Fails, with a description, only when the
// computation itself fails: the random source, a password over 65535 bytes, an unusable suite.
Outcome<Login> login_start(std::string_view password, const Suite& suite = production_suite());

// KE3 when KE2 (exactly 320 bytes) opens with this password and the server proves the
// registered key; no value otherwise, whatever the reason. The password must be the one given to
// login_start.
std::optional<Secret<kKe3Bytes>> login_finish(Login&& state, std::string_view password,
                                              std::span<const uint8_t> ke2,
                                              const Suite& suite = production_suite());
std::optional<LoginKeys> login_finish_keys(Login&& state, std::string_view password,
                                           std::span<const uint8_t> ke2,
                                           const Suite& suite = production_suite());

// Failures as login_start.
Outcome<Registration> register_start(std::string_view password,
                                     const Suite& suite = production_suite());

// The 192-byte record from the server's 64-byte response (evaluated element, then the server's
// public key; both must be valid elements). Fails, with a description, on a malformed response
// or a failing stretch or random source.
Outcome<std::array<uint8_t, kRecordBytes>> register_finish(Registration&& state,
                                                           std::string_view password,
                                                           std::span<const uint8_t> response,
                                                           const Suite& suite = production_suite());
Outcome<RegistrationResult> register_finish_keys(Registration&& state, std::string_view password,
                                                 std::span<const uint8_t> response,
                                                 const Suite& suite = production_suite());

}  // namespace opaque
