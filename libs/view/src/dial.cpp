/*
 * Converts between the text, keys and times used to dial a host and the numbers behind them. A
 * host is named either by the digits of its address or, when a pair secret is given, by an alias
 * derived from that secret and the current minute. The remaining helpers parse hex keys and
 * host:port text and format times as UTC.
 */
#include "view/dial.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>

#include "base/hex.h"
#include "zn/zn.h"

namespace dial {

// sodium_memzero is not optimised away, unlike a plain memset just before the object's life ends.
Pair::~Pair() { sodium_memzero(secret.data(), secret.size()); }

std::optional<Bytes32> bytes32(std::string_view text) {
    Bytes32 out;
    if (!base::from_hex_into(text, out)) return std::nullopt;
    return out;
}

std::optional<Pair> Pair::from_hex(std::string_view secret, std::string_view host_key) {
    Pair p;
    // A half-parsed secret does not linger: the destructor of p wipes it on the failing return
    // too.
    if (!base::from_hex_into(secret, p.secret) || !base::from_hex_into(host_key, p.host_key)) return std::nullopt;
    return p;
}

uint32_t alias(const Bytes32& key, uint8_t kind, uint32_t minute, uint8_t index) {
    return zn_alias(key.data(), kind, minute, index);
}

uint32_t unix_minute(uint64_t unix_s) {
    const uint64_t m = unix_s / 60;
    // Clamped before narrowing, so a huge time gives the last minute rather than wrapping to an
    // early one.
    return m > kMinuteMax ? kMinuteMax : static_cast<uint32_t>(m);
}

std::optional<uint64_t> host_id(std::string_view address, const Bytes32* pair_secret, uint32_t minute,
                                uint8_t index) {
    // With a pair secret the address text is not looked at.
    if (pair_secret != nullptr) return alias(*pair_secret, kKindPair, minute, index);
    bool any = false;
    uint64_t v = 0;
    for (const char c : address) {
        if (c < '0' || c > '9') continue;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests v * 10 + d before computing it. With v = 1844674407370955161, a next digit of 5
        // just fits in 64 bits and 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
        any = true;
    }
    if (!any) return std::nullopt;
    return v;
}

PairAddress pair_address(const Bytes32& secret, uint64_t unix_s) {
    const uint32_t minute = unix_minute(unix_s);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09" PRIu32, alias(secret, kKindPair, minute, 0));
    // The second field is the end of the alias's minute: for unix_s = 125 the minute is 2 and the
    // end is second 180. Widening first keeps the sum out of 32 bits.
    return {digits, iso_utc((static_cast<uint64_t>(minute) + 1) * 60)};
}

std::string iso_utc(uint64_t unix_s) {
    // Days to civil date on 400-year eras; 64-bit throughout, so every u64 second has a date.
    const uint64_t days = unix_s / 86400;
    const uint64_t secs = unix_s % 86400;
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of its year. For
    // 1970-01-01, z = 719468 gives era 4, yoe 369, doy 306 and mp 10, hence day 1, month 1 and
    // year 369 + 1600 + 1.
    const uint64_t z = days + 719468;
    const uint64_t era = z / 146097;
    const uint64_t doe = z - era * 146097;
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint64_t mp = (5 * doy + 2) / 153;
    const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04" PRIu64 "-%02" PRIu64 "-%02" PRIu64 "T%02" PRIu64 ":%02" PRIu64
                                   ":%02" PRIu64 "Z",
                  year, month, day, secs / 3600, secs / 60 % 60, secs % 60);
    return buf;
}

HostPort host_port(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return {std::string(text), 0};
    const std::string_view digits = text.substr(colon + 1);
    if (digits.empty()) return {std::string(text), 0};
    uint32_t v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return {std::string(text), 0};
        v = v * 10 + static_cast<uint32_t>(c - '0');
        // Tested after each digit, so v never passes 655359 and cannot overflow, however long the
        // text. "h:70000" comes back whole with port 0.
        if (v > 65535) return {std::string(text), 0};
    }
    return {std::string(text.substr(0, colon)), static_cast<uint16_t>(v)};
}

}  // namespace dial
