#pragma once
// Book-key trust records: the first address-book key a device accepts for an account (at one
// account service) is remembered by its fingerprint, with the highest book version accepted, so
// that a service handing out another key or an older book is noticed. The Client operations over
// these records live with the client; this header holds their pure parts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/crypto.h"

namespace account::trust {

// A record as kept in the secret store: {"fingerprint", "version"}, compact, in this order.
struct Trust {
    std::string fingerprint;  // 64 lower-case hex digits
    int64_t version = 0;      // never negative

    bool operator==(const Trust&) const = default;
};

// "book-trust-" and the hex SHA-256 of the length-prefixed base URL and account id: 75 characters.
std::string item_name(std::string_view base, std::string_view account);

// Hex SHA-256 of the continuity label, the length-prefixed base URL and account id, and the
// length-prefixed key. Another account or service gives another fingerprint of one key.
std::string fingerprint(std::string_view base, std::string_view account, const crypto::Key& key);

// None when the text is not a record: not JSON, a member missing or of another type, a
// fingerprint that is not 64 characters long, a negative version.
std::optional<Trust> read(std::string_view text);
std::string text(const Trust& trust);

// The remembered book version, "account:version", read for one account: 0 when the text before
// the first colon names another account; none (the caller's "damaged") for a text without a colon,
// or a version that is not a signed decimal 64-bit number (optional sign, digits only) or is
// negative.
std::optional<int64_t> remembered_floor(std::string_view text, std::string_view account);

}  // namespace account::trust
