// One-time codes of the authenticator as RFC 4226 and RFC 6238 define them, over OpenSSL's HMAC.
#include "totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <array>

namespace acctsvc::totp {

std::string base32(std::span<const uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (const uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

uint32_t hotp(std::span<const uint8_t> key, uint64_t counter, unsigned digits) {
    std::array<uint8_t, 8> message{};
    for (int i = 7; i >= 0; --i, counter >>= 8) message[static_cast<size_t>(i)] = counter & 0xff;
    std::array<uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         mac.data(), &length);
    const unsigned offset = mac[19] & 0x0f;
    const uint32_t value = (uint32_t{mac[offset]} & 0x7f) << 24 | uint32_t{mac[offset + 1]} << 16 |
                           uint32_t{mac[offset + 2]} << 8 | uint32_t{mac[offset + 3]};
    sodium_memzero(mac.data(), mac.size());
    uint32_t modulus = 1;
    for (unsigned i = 0; i < digits; ++i) modulus *= 10;
    return value % modulus;
}

std::string code_at(std::span<const uint8_t> key, uint64_t step) {
    std::string text = std::to_string(hotp(key, step, kDigits));
    return std::string(kDigits - text.size(), '0') + text;
}

std::optional<int64_t> accepted_step(std::span<const uint8_t> key, std::string_view code,
                                     uint64_t now_s, int64_t last_step) {
    if (code.size() != kDigits) return std::nullopt;
    const int64_t current = static_cast<int64_t>(now_s / kStepS);
    std::optional<int64_t> found;
    // Every candidate is computed and compared, so that the time taken tells nothing.
    for (int64_t step = current - 1; step <= current + 1; ++step) {
        if (step < 0) continue;
        std::string expected = code_at(key, static_cast<uint64_t>(step));
        const bool same = sodium_memcmp(expected.data(), code.data(), kDigits) == 0;
        sodium_memzero(expected.data(), expected.size());
        if (same && step > last_step && !found) found = step;
    }
    return found;
}

std::string otpauth_uri(std::string_view email, std::string_view secret_b32) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string label;
    for (const char c : email) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
            label.push_back(c);
        } else {
            label += {'%', kHex[u >> 4], kHex[u & 15]};
        }
    }
    return "otpauth://totp/Halvane:" + label + "?secret=" + std::string(secret_b32) +
           "&issuer=Halvane&algorithm=SHA1&digits=6&period=30";
}

void Limiter::expire(std::deque<uint64_t>& times, uint64_t now_s) {
    while (!times.empty() && times.front() + window_s_ <= now_s) times.pop_front();
}

std::optional<uint64_t> Limiter::held_off(const std::string& account, uint64_t now_s) {
    const auto it = wrong_.find(account);
    if (it == wrong_.end()) return std::nullopt;
    expire(it->second, now_s);
    if (it->second.empty()) {
        wrong_.erase(it);
        return std::nullopt;
    }
    if (it->second.size() < wrong_codes_) return std::nullopt;
    return it->second.front() + window_s_ - now_s;
}

void Limiter::wrong(const std::string& account, uint64_t now_s) {
    auto& times = wrong_[account];
    expire(times, now_s);
    times.push_back(now_s);
    while (times.size() > wrong_codes_) times.pop_front();
}

}  // namespace acctsvc::totp
