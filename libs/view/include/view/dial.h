#pragma once
// What a viewer dials: 32-byte identifiers from hexadecimal text, pair aliases (the same
// numbers the engine derives on the host side), host ids, time stamps and host:port text.
// Every function is total: bad input gives nothing, never an error.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dial {

using Bytes32 = std::array<uint8_t, 32>;

inline constexpr uint8_t kKindPair = 113;
// Unix minute for every time whose minute does not fit in 32 bits.
inline constexpr uint32_t kMinuteMax = 0xffffffffu;

// Exactly 64 ASCII hexadecimal digits (either case), two per byte in text order.
std::optional<Bytes32> bytes32(std::string_view text);

// A saved pair: the secret keys its alias, the host key is the public key the viewer expects.
// The secret is wiped when the pair goes.
struct Pair {
    Bytes32 secret{};
    Bytes32 host_key{};

    Pair() = default;
    Pair(const Pair&) = default;
    Pair& operator=(const Pair&) = default;
    ~Pair();

    static std::optional<Pair> from_hex(std::string_view secret, std::string_view host_key);
};

// Nine-digit alias (100000000..999999999) of key, kind, minute and index: the engine's own
// derivation (zn_alias), so that both sides agree byte for byte.
uint32_t alias(const Bytes32& key, uint8_t kind, uint32_t minute, uint8_t index);

// Whole minutes since 1970, or kMinuteMax when they do not fit.
uint32_t unix_minute(uint64_t unix_s);

// The host to dial: the pair alias (kind 113) when a secret is given; otherwise the ASCII
// digits of address read as a decimal u64 (every other character dropped). Nothing when there
// are no digits or the value overflows.
std::optional<uint64_t> host_id(std::string_view address, const Bytes32* pair_secret, uint32_t minute,
                                uint8_t index);

struct PairAddress {
    std::string address;     // nine digits
    std::string rotates_at;  // iso_utc of the next minute's start
};
// The pair's index-0 address at that time and when it changes.
PairAddress pair_address(const Bytes32& secret, uint64_t unix_s);

// "YYYY-MM-DDTHH:MM:SSZ" (proleptic Gregorian, UTC, year at least four digits).
std::string iso_utc(uint64_t unix_s);

struct HostPort {
    std::string host;
    uint16_t port = 0;  // 0: none given, or not a number up to 65535
    bool operator==(const HostPort&) const = default;
};
// Splits at the last ":" when what follows is 1+ decimal digits worth at most 65535; otherwise
// the whole text with port 0.
HostPort host_port(std::string_view text);

}  // namespace dial
