#pragma once
// The recovery key of an address book: 16 random bytes the user writes down. Only values derived
// from it (the address-book key sealed under it, its check value) ever leave the device.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/crypto.h"

namespace account::crypto {

class Recovery {
  public:
    static constexpr size_t kBytes = 16;

    explicit Recovery(std::span<const uint8_t, kBytes> bytes);
    Recovery(const Recovery& other) = default;
    Recovery& operator=(const Recovery& other) = default;
    ~Recovery();

    // 16 bytes from the system's random source.
    static Recovery generate();

    // What the user types back: ASCII letters (either case) and digits count, everything else is
    // skipped; "0", "1", "8" or "9" anywhere, or a count of significant characters other than 26
    // or 27, gives nothing. Bits beyond the 16th byte are ignored.
    static std::optional<Recovery> parse(std::string_view text);

    // Base32 (A-Z, 2-7, no fill) in groups of four joined by "-": 32 characters, the last group
    // two long, e.g. "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ".
    std::string text() const;

    // The address-book key sealed under this recovery key: 72 bytes.
    Bytes wrap(const Key& book_key) const;
    // cannot_open for a wrong recovery key; too_short, not_a_key as unwrap_with.
    Opened<Key> unwrap(std::span<const uint8_t> wrapped) const;

    // The value the service compares when the book is unlocked with this key.
    std::array<uint8_t, 32> check() const;

    std::span<const uint8_t, kBytes> bytes() const { return bytes_; }

  private:
    Key derive(std::string_view label) const;

    std::array<uint8_t, kBytes> bytes_{};
};

}  // namespace account::crypto
