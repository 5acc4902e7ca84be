#pragma once
// The address-book recovery key between its making and the user's word that it is saved: the
// service's record of it (Stored), what the client publishes (Body), and the pending record kept
// sealed under the book key in the secret store, one item per account and service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/book.h"
#include "account/crypto.h"

namespace account::recovery {

// Reply of GET "/v1/keys/recovery": the book key sealed under the recovery key (72 bytes).
struct Stored {
    std::vector<uint8_t> wrapped_key;
};

// Body of PUT "/v1/keys/recovery": the same two members as the unlock's body, the wrap here being
// the one under the recovery key (72 bytes).
using Body = book::RecoveryBody;

// A recovery key made on this device. The key text is wiped when the record goes.
struct Pending {
    std::string key;                      // Recovery::text
    std::vector<uint8_t> wrapped_key;     // Recovery::wrap of the book key
    bool confirmed = false;               // the service is known to hold wrapped_key
    std::optional<std::string> previous;  // hex SHA-256 of the service's wrap when this was made

    Pending() = default;
    Pending(const Pending&) = default;
    Pending(Pending&&) = default;
    Pending& operator=(const Pending&) = default;
    Pending& operator=(Pending&&) = default;
    ~Pending();

    bool operator==(const Pending&) const = default;
};

// Strict as the book's records: canonical base64, unknown members skipped.
std::optional<Stored> read_stored(const nlohmann::json& value);
nlohmann::json to_json(const Stored& stored);

// {"key", "wrapped_key", "confirmed", "previous"} in this order; the caller wipes the text.
std::string pending_text(const Pending& pending);
// "key", "wrapped_key" and "confirmed" required, "previous" a text, null or absent. Says nothing
// about whether the key opens anything.
std::optional<Pending> read_pending(const nlohmann::json& value);

// The hand-off context label, then the length-prefixed base URL and account id.
std::vector<uint8_t> context(std::string_view base, std::string_view account);
// "book-recovery-pending-" and the hex SHA-256 of the context.
std::string item_name(std::string_view base, std::string_view account);

// The item's value for a record: base64 of the record's text sealed under a key derived from the
// book key, bound to the context. read_sealed answers none for every defect: not base64, a box
// that does not open, a text that is no record, a key text that is not the canonical text of a
// recovery key, a wrap that does not open with it to exactly this book key.
std::string seal(const Pending& pending, const crypto::Key& book_key,
                 std::span<const uint8_t> context);
std::optional<Pending> read_sealed(std::string_view value, const crypto::Key& book_key,
                                   std::span<const uint8_t> context);

// Lower-case hex SHA-256 of a wrap, as "previous" records it.
std::string wrap_hash(std::span<const uint8_t> wrapped);

}  // namespace account::recovery
