#pragma once
// QR sign-in records and state: the QR text a new device shows, the service's replies to each
// step, and the one target and one approval a client keeps between the steps. Secrets inside are
// wiped whenever they are dropped.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/crypto.h"
#include "account/failure.h"
#include "account/qr_book.h"
#include "account/result.h"

namespace account::qr {

inline constexpr std::string_view kPlainKind = "tovik-account-qr-v1";
inline constexpr std::string_view kBookKind = "tovik-account-book-qr-v1";
inline constexpr std::string_view kPlainScope = "account-v1";
inline constexpr std::string_view kBookScope = "account-book-v1";
inline constexpr size_t kMaxPayloadBytes = 2048;
inline constexpr uint64_t kLifetimeUs = 60'000'000;

// A text whose memory is overwritten when it goes.
struct SecretText {
    std::string text;
    SecretText() = default;
    explicit SecretText(std::string t) : text(std::move(t)) {}
    SecretText(const SecretText&) = default;
    SecretText& operator=(const SecretText&) = default;
    ~SecretText();
};

// The QR text. The four last members are left out when empty.
struct Payload {
    std::string kind;
    std::string origin;
    std::string challenge;
    std::string scan_token;
    SecretText secret;
    std::string target_wrap_key;
    std::string generation;
    std::string expires_at;

    // Compact JSON, members in their fixed order.
    std::string text() const;
    // Any other member, a repeated one or one that is not a string makes it unreadable.
    static std::optional<Payload> read(std::string_view text);
};

struct Display {
    std::string request;
    std::string payload;
    std::string expires_at;
    uint64_t safe_deadline_ms = 0;
    nlohmann::ordered_json to_json() const;
};

struct Started {
    std::string challenge;
    std::string scan_token;
    std::string expires_at;
    static std::optional<Started> read(std::string_view text);
};

struct Status {
    std::string state;
    std::string expires_at;
    static std::optional<Status> read(std::string_view text);
    nlohmann::ordered_json to_json() const;
};

struct Capabilities {
    bool login_v1 = false;
    bool book_binding_v1 = false;
    uint64_t ttl_seconds = 0;
    static std::optional<Capabilities> read(std::string_view text);
    nlohmann::ordered_json to_json() const;
};

struct Preview {
    std::string preview;
    std::string target_name;
    std::string target_platform;
    std::string account_id;
    std::string account_email;
    std::string expires_at;
    std::string scope;
    std::string generation;
    std::vector<uint8_t> target_wrap_key;
    std::string target_jkt;
    std::string approver_session;
    std::string approver_device;
    std::string approver_jkt;
    std::string scan_hash;
    std::string owner;
    static std::optional<Preview> read(std::string_view text);
    // The seven members the interface sees.
    nlohmann::ordered_json interface_form() const;
};

// This device's own sign-in request.
struct Target {
    std::string request;
    std::string attempt;  // the request generation
    std::string expires_at;
    std::string scan_hash;
    std::optional<std::string> challenge;
    uint64_t deadline_us = 0;  // monotonic
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    uint64_t identity_generation = 0;
    bool finished = false;
    std::optional<crypto::Key> secret;
};

struct ApprovalBook {
    qr_book::Proof proof;  // unsigned; book_version, wrapped_key and mac still empty
    crypto::Key secret;
    crypto::PublicKey recipient{};
};

struct Approval {
    std::string owner;
    std::string challenge;
    std::string scan_token;
    std::string preview;
    std::optional<ApprovalBook> book;
    uint64_t identity_generation = 0;
};

struct State {
    std::optional<Target> target;
    std::optional<Approval> approval;
    void clear() {
        target.reset();
        approval.reset();
    }
};

// 64 hex digits of either case to 32 bytes; else "invalid-code".
Result<crypto::Key, Failure> decode_secret(std::string_view text);
// Canonical padded base64 of a 32-byte X25519 key that gives a contributory shared value.
Result<crypto::PublicKey, Failure> decode_recipient(std::string_view text);
// The monotonic deadline on the wall clock in milliseconds; "expired" when passed or out of range.
Result<uint64_t, Failure> display_deadline_ms(uint64_t deadline_us, uint64_t now_us,
                                              uint64_t wall_us);
// 32 random bytes as lower-case hex.
std::string random();
Failure expired();

// A challenge of 36 hex digits (either case) and hyphens, anywhere.
bool challenge_like(std::string_view text);

// Whether the service at base offers QR sign-in: a separate request of its own (10 s, the given
// User-Agent). No base: nothing offered, nothing sent. A base the transport would refuse (plain
// HTTP beyond loopback) answers "damaged"; an error status "unavailable"; the rest "network".
Result<Capabilities, Failure> capabilities(std::string_view base, std::string_view user_agent);

}  // namespace account::qr
