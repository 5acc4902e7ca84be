#pragma once
// The address-book proof of a QR sign-in: the record in which the approving device hands the
// book key to the new device, authenticated with HMAC-SHA-256 under the QR secret that only the
// QR code carried. The MAC binds the target's keys, its attempt token, the request's challenge
// and the service's base URL, so a record made for one sign-in fails in every other.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace account::qr_book {

inline constexpr std::string_view kScope = "account-book-v1";

struct Proof {
    std::string scope;
    std::string account_id;
    std::string approver_session;
    std::string approver_device;
    std::string approver_jkt;
    std::string target_jkt;
    std::vector<uint8_t> target_wrap_key;  // 32 bytes
    std::string generation;
    std::string expires_at;
    std::string scan_hash;
    std::string preview_hash;
    int64_t book_version = 0;
    std::vector<uint8_t> wrapped_key;  // 104 bytes
    std::vector<uint8_t> mac;          // 32 bytes

    // The bytes the MAC covers: each text item (the fixed receipt label first, then scope, base
    // URL, challenge, generation, expires_at, scan_hash, target_wrap_key, target_jkt, account_id,
    // approver_session, approver_device, approver_jkt, preview_hash) as a 64-bit big-endian length
    // and its bytes; then book_version (8 bytes, big-endian) and SHA-256 of wrapped_key.
    std::vector<uint8_t> transcript(std::string_view base_url, std::string_view challenge) const;

    // Replaces mac with the tag of the transcript under the 32-byte QR secret.
    void sign(std::span<const uint8_t, 32> qr_secret, std::string_view base_url,
              std::string_view challenge);

    // True when the record has its shape (scope, a version not below zero, key, wrapped key and
    // MAC lengths, non-empty account and approver names, a 64-character preview hash) and its MAC
    // matches under the secret, base URL and challenge. Any refusal is the caller's "damaged".
    [[nodiscard]] bool verify(std::span<const uint8_t> qr_secret, std::string_view base_url,
                              std::string_view challenge) const;

    // All fourteen members; byte fields as standard padded base64.
    nlohmann::json to_json() const;
    // nullopt when a member is missing or of the wrong type, or a byte field is not canonical
    // base64. Other members are skipped. A member given twice must be refused by the reader of
    // the whole document, which sees the text.
    static std::optional<Proof> from_json(const nlohmann::json& value);
};

// SHA-256 of bytes as 64 lower-case hex digits.
std::string hash(std::span<const uint8_t> bytes);
std::string hash(std::string_view text);

}  // namespace account::qr_book
