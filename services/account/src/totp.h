#pragma once
// The authenticator's one-time codes (HOTP/TOTP with HMAC-SHA-1, 6 digits, 30-second steps), the
// base32 form of its secret, and the limit on wrong codes per account.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace acctsvc::totp {

inline constexpr uint64_t kStepS = 30;
inline constexpr size_t kSecretBytes = 20;
inline constexpr unsigned kDigits = 6;

// RFC 4648 base32, upper-case alphabet, without padding.
std::string base32(std::span<const uint8_t> bytes);

// The HOTP value of the counter (dynamic truncation), reduced to digits decimal digits (1 to 9).
uint32_t hotp(std::span<const uint8_t> key, uint64_t counter, unsigned digits);
// The code of a 30-second step as kDigits decimal digits, zeros kept.
std::string code_at(std::span<const uint8_t> key, uint64_t step);

// The step of now and one either side whose code equals the given one (compared in constant
// time), when that step lies after last_step; none otherwise.
std::optional<int64_t> accepted_step(std::span<const uint8_t> key, std::string_view code,
                                     uint64_t now_s, int64_t last_step);

// "otpauth://totp/Halvane:{email}?secret=...&issuer=Halvane&algorithm=SHA1&digits=6&period=30",
// the e-mail percent-encoded except for unreserved characters and "@".
std::string otpauth_uri(std::string_view email, std::string_view secret_b32);

// Wrong codes per account: by default five within five minutes hold further codes off until the
// oldest of them is five minutes old. Not thread-safe: the service calls it under its own lock.
class Limiter {
  public:
    static constexpr size_t kWrongCodes = 5;
    static constexpr uint64_t kWindowS = 300;

    explicit Limiter(size_t wrong_codes = kWrongCodes, uint64_t window_s = kWindowS)
        : wrong_codes_(wrong_codes), window_s_(window_s) {}

    // Seconds until codes are looked at again; none while they are.
    std::optional<uint64_t> held_off(const std::string& account, uint64_t now_s);
    void wrong(const std::string& account, uint64_t now_s);
    void forget(const std::string& account) { wrong_.erase(account); }

  private:
    void expire(std::deque<uint64_t>& times, uint64_t now_s);
    size_t wrong_codes_;
    uint64_t window_s_;
    std::map<std::string, std::deque<uint64_t>> wrong_;
};

}  // namespace acctsvc::totp
