// The shared checks of remote help: code, name and platform, UUID and hex forms, and the clock
// rules, all on the clock the caller hands in.
#include <sodium.h>

#include <algorithm>

#include "account/assistance.h"

namespace account::assistance {
namespace {

bool lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Right only for characters lower_hex accepts: 'c' gives 2 + 10 = 12.
uint8_t nibble(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

template <size_t N>
Result<std::array<uint8_t, N>, Failure> unhex(std::string_view text) {
    // Length and digits are checked before decoding, so the loop stays in range and nibble gets
    // valid input. "a3" becomes 10 << 4 | 3 = 163.
    if (text.size() != 2 * N || !std::all_of(text.begin(), text.end(), lower_hex)) return bad();
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    return out;
}

}  // namespace

bool valid_code(std::string_view text) {
    return text.size() == 9 && text[0] == '0' &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The limit counts bytes, so a name with non-ASCII letters reaches it in fewer characters.
// Platform names must match exactly, in lower case.
bool valid_name_platform(std::string_view name, std::string_view platform) {
    return !name.empty() && name.size() <= kMaxNameBytes &&
           (platform == "windows" || platform == "macos" || platform == "linux");
}

// Takes only the 8-4-4-4-12 form in lower case, with hyphens at 8, 13, 18 and 23, and refuses the
// UUID made of zeros alone.
bool uuid(std::string_view text) {
    if (text.size() != 36) return false;
    bool nonzero = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!lower_hex(c)) {
            return false;
        } else if (c != '0') {
            nonzero = true;
        }
    }
    return nonzero;
}

Result<std::array<uint8_t, 8>, Failure> unhex8(std::string_view text) {
    return unhex<8>(text);
}

Result<Key32, Failure> unhex32(std::string_view text) {
    return unhex<32>(text);
}

std::string hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// Whole seconds, rounded down: 1999999 microseconds give 1.
Result<uint64_t, Failure> now(const base::Clock& clock) {
    // The clock counts from 1970 and cannot stand before it.
    return clock.wall_us() / 1'000'000;
}

// Expiry is judged on the wall clock, but the result is a now_us time in microseconds, so the wait
// is measured on that clock. With 30 seconds left and a cap no lower than that, it is now_us plus
// 30000000.
Result<uint64_t, Failure> deadline(const base::Clock& clock, int64_t expires_at) {
    auto current = now(clock);
    if (!current) return current.error();
    if (!before(current.value(), expires_at)) return Failure(failure::kExpired);
    const uint64_t remaining = static_cast<uint64_t>(expires_at) - current.value();
    // Capped before multiplying, so a far-off expiry cannot overflow the product.
    return clock.now_us() + std::min<uint64_t>(remaining, kMaxWaitS) * 1'000'000;
}

// The record must repeat the id, claim and expiry the caller expects before its answer counts.
// False is a valid answer, not ready yet, and differs from a failure.
Result<bool, Failure> ReadyWire::validate(ReadyWire record, std::string_view id, std::string_view claim_id,
                                          int64_t expires_at, const base::Clock& clock) {
    if (record.id != id || record.claim_id != claim_id || record.expires_at != expires_at) return bad();
    auto current = now(clock);
    if (!current) return current.error();
    if (!before(current.value(), expires_at)) return Failure(failure::kExpired);
    return record.ready;
}

Key32 sha256(std::span<const uint8_t> bytes) {
    Key32 digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

Key32 sha256(std::string_view text) {
    return sha256({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

HelperClaim::~HelperClaim() {
    // sodium_memzero is used because a plain memset on memory about to go may be optimised away.
    sodium_memzero(pair_secret.data(), pair_secret.size());
}

}  // namespace account::assistance
