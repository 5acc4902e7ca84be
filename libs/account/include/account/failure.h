#pragma once
// The error of every account operation: a short code, never a sentence; the interface turns the
// code into words. Codes are the program's own ("network", "unauthorized", ...) or a problem type
// the service sent, verbatim.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace account {

struct Failure {
    std::string code;
    std::optional<uint64_t> retry_after;  // seconds; only from a problem reply
    std::optional<int64_t> version;       // the service's "current_version"
    std::optional<std::string> device;

    // A failure the program itself produces: the code alone.
    explicit Failure(std::string c) : code(std::move(c)) {}

    bool operator==(const Failure&) const = default;
};

namespace failure {

inline constexpr const char* kNetwork = "network";
inline constexpr const char* kUnsupported = "unsupported";
inline constexpr const char* kUnauthorized = "unauthorized";
inline constexpr const char* kDamaged = "damaged";
inline constexpr const char* kBusy = "busy";
inline constexpr const char* kBadRequest = "bad-request";
inline constexpr const char* kDevicePending = "device-pending";
inline constexpr const char* kConflict = "conflict";
inline constexpr const char* kNotFound = "not-found";
inline constexpr const char* kInvalidCode = "invalid-code";
inline constexpr const char* kTooLarge = "too-large";
inline constexpr const char* kExpired = "expired";
inline constexpr const char* kInvalidCredentials = "invalid-credentials";
inline constexpr const char* kConsentsRequired = "consents-required";
inline constexpr const char* kWeakPassword = "weak-password";

// A local error that is not the service's (encoding, decoding, text): the user can only retry.
// The error itself is dropped, never logged.
inline Failure internal() { return Failure(kNetwork); }

}  // namespace failure

}  // namespace account
