/*
 * Holds a recovery key, converts it to and from the text a person can type, and derives from it
 * the keys that protect the book key. generate and parse are the two ways here to get one. wrap
 * and unwrap are inverses that share one derived key, and check derives a separate value under
 * another label.
 */
#include "account/recovery.h"

#include <sodium.h>

#include <algorithm>

#include "account/labels.h"
#include "base/hkdf.h"

namespace account::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kSymbols = 26;  // ceil(128 / 5)

constexpr int kSkipped = -1;
constexpr int kVoids = -2;  // digits outside the alphabet make the whole text invalid

// 5-bit value of a significant character, or kSkipped / kVoids.
int symbol_value(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return 26 + (c - '2');
    if (c >= '0' && c <= '9') return kVoids;
    return kSkipped;
}

}  // namespace

// Copies the bytes, so the caller still has to wipe its own buffer, as generate does.
Recovery::Recovery(std::span<const uint8_t, kBytes> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

Recovery::~Recovery() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

Recovery Recovery::generate() {
    std::array<uint8_t, kBytes> b;
    randombytes_buf(b.data(), b.size());
    Recovery r(b);
    sodium_memzero(b.data(), b.size());
    return r;
}

std::optional<Recovery> Recovery::parse(std::string_view text) {
    std::array<uint8_t, kBytes> out{};
    // Declared after out, so it is destroyed first and wipes the buffer on every return path.
    struct Wipe {
        std::array<uint8_t, kBytes>& bytes;
        ~Wipe() { sodium_memzero(bytes.data(), bytes.size()); }
    } wipe{out};
    size_t emitted = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        // Every byte of a non-ASCII character is >= 0x80 and is skipped like any separator.
        const int v = symbol_value(c);
        if (v == kVoids) return std::nullopt;
        if (v == kSkipped) continue;
        // At most 7 bits wait from before and 5 are added, so 12 bits are enough. For "74", the
        // values 31 and 28 make 1020 with 10 bits; shifting off the 2 spare bits gives the byte
        // 255.
        acc = (acc << 5 | static_cast<uint32_t>(v)) & 0xfff;
        bits += 5;
        if (bits < 8) continue;
        bits -= 8;
        // A byte beyond the full key means the text is too long; this must come before the write
        // below.
        if (emitted == kBytes) return std::nullopt;
        out[emitted++] = static_cast<uint8_t>(acc >> bits);
    }
    if (emitted != kBytes) return std::nullopt;
    return Recovery(out);
}

std::string Recovery::text() const {
    std::string symbols;
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t b : bytes_) {
        // Up to 4 waiting bits plus 8 new ones fit the 12-bit mask.
        acc = (acc << 8 | b) & 0xfff;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            symbols.push_back(kAlphabet[(acc >> bits) & 31]);
        }
    }
    // If the last three bits are 101, the symbol's value is 10100, or 20, which is U.
    symbols.push_back(kAlphabet[(acc << (5 - bits)) & 31]);  // last 3 bits, then two zero bits
    std::string out;
    // 26 symbols give six groups of four and one of two, 32 characters with the dashes.
    for (size_t i = 0; i < kSymbols; i += 4) {
        if (i > 0) out.push_back('-');
        out.append(symbols, i, 4);
    }
    sodium_memzero(symbols.data(), symbols.size());
    return out;
}

Key Recovery::derive(std::string_view label) const {
    Key k;
    (void)base::hkdf_sha256(k.mutable_bytes(), {}, bytes_, labels::bytes(label));  // 32 bytes fit
    return k;
}

Bytes Recovery::wrap(const Key& book_key) const {
    // unwrap must use the same two labels, or it cannot open the result.
    return seal(derive(labels::kRecoveryWrap), book_key.bytes(), labels::bytes(labels::kRecovery));
}

Opened<Key> Recovery::unwrap(std::span<const uint8_t> wrapped) const {
    auto plain = open(derive(labels::kRecoveryWrap), wrapped, labels::bytes(labels::kRecovery));
    if (!plain) return plain.error();
    auto key = key_of(plain.value());
    // The key now has its own copy, so the opened bytes are wiped whether or not key_of succeeded.
    sodium_memzero(plain.value().data(), plain.value().size());
    return key;
}

std::array<uint8_t, 32> Recovery::check() const {
    const Key k = derive(labels::kRecoveryCheck);
    std::array<uint8_t, 32> out;
    std::copy(k.bytes().begin(), k.bytes().end(), out.begin());
    return out;
}

}  // namespace account::crypto
