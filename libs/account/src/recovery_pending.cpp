// The pending recovery record: its JSON text, its sealing under the book key, and the service's
// recovery record.
#include "account/recovery_pending.h"

#include <sodium.h>

#include "account/b64_field.h"
#include "account/labels.h"
#include "account/recovery.h"
#include "account/strict_json.h"
#include "base/hex.h"
#include "base/hkdf.h"
#include "digest.h"
#include "json_fields.h"

namespace account::recovery {
namespace {

using nlohmann::json;

constexpr std::string_view kItemPrefix = "book-recovery-pending-";

// Derives a key for the pending record alone, so the book key never seals it directly. seal and
// read_sealed both get it here and so always agree.
crypto::Key sealing_key(const crypto::Key& book_key) {
    crypto::Key k;
    (void)base::hkdf_sha256(k.mutable_bytes(), {}, book_key.bytes(),
                            labels::bytes(labels::kRecoveryHandoff));  // 32 bytes always fit
    return k;
}

// Overwrites the text members of a parsed record before it goes.
void wipe_texts(json& value) {
    if (!value.is_object()) return;
    for (auto& member : value.items()) {
        // Only texts directly in the object are wiped; that covers the record, whose members are
        // not nested.
        if (member.value().is_string()) {
            auto& text = member.value().get_ref<std::string&>();
            sodium_memzero(text.data(), text.size());
        }
    }
}

// The record, once its key is known to be a recovery key that opens its wrap to book_key.
bool opens_to(const Pending& pending, const crypto::Key& book_key) {
    const auto parsed = crypto::Recovery::parse(pending.key);
    if (!parsed) return false;
    // parse also accepts lower case and other separators, so the stored text must equal the one
    // written from the parsed key. A key stored in lower case parses, yet is refused here.
    std::string canonical = parsed->text();
    const bool same_text = canonical == pending.key;
    sodium_memzero(canonical.data(), canonical.size());
    if (!same_text) return false;
    const auto opened = parsed->unwrap(pending.wrapped_key);
    // Opening is not enough: the wrap must hold this very book key, not one from another book.
    return opened && opened.value() == book_key;
}

}  // namespace

Pending::~Pending() {
    sodium_memzero(key.data(), key.size());
}

std::optional<Stored> read_stored(const json& value) {
    Stored stored;
    if (!value.is_object() || !detail::read_bytes(value, "wrapped_key", stored.wrapped_key))
        return std::nullopt;
    return stored;
}

json to_json(const Stored& stored) {
    return {{"wrapped_key", api::b64(stored.wrapped_key)}};
}

// The text contains the recovery key in the clear, so whoever calls this must wipe it, as seal
// does.
std::string pending_text(const Pending& pending) {
    nlohmann::ordered_json out;
    out["key"] = pending.key;
    out["wrapped_key"] = api::b64(pending.wrapped_key);
    out["confirmed"] = pending.confirmed;
    // No previous value is written as an explicit null; read_pending treats null and absent alike.
    out["previous"] = pending.previous ? nlohmann::ordered_json(*pending.previous)
                                       : nlohmann::ordered_json(nullptr);
    std::string text = out.dump(-1, ' ', false, json::error_handler_t::replace);
    // The JSON object has its own copy of the key, of the same length, which is wiped apart from
    // the text.
    sodium_memzero(out["key"].get_ref<std::string&>().data(), pending.key.size());
    return text;
}

// Checks presence and types only. Whether the key and the wrap belong together is tested by
// read_sealed through opens_to.
std::optional<Pending> read_pending(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Pending pending;
    if (!detail::read_text(value, "key", pending.key) ||
        !detail::read_bytes(value, "wrapped_key", pending.wrapped_key) ||
        !detail::read_flag(value, "confirmed", pending.confirmed)) {
        return std::nullopt;
    }
    const auto previous = value.find("previous");
    if (previous != value.end() && !previous->is_null()) {
        if (!previous->is_string()) return std::nullopt;
        pending.previous = previous->get<std::string>();
    }
    return pending;
}

// Names the service and account a record belongs to. A box sealed for one pair does not open under
// another, so callers must build the context from exactly the same base and account each time.
std::vector<uint8_t> context(std::string_view base, std::string_view account) {
    std::vector<uint8_t> out(labels::kRecoveryHandoffContext.begin(),
                             labels::kRecoveryHandoffContext.end());
    detail::append_item(out, detail::text_bytes(base));
    detail::append_item(out, detail::text_bytes(account));
    return out;
}

std::string item_name(std::string_view base, std::string_view account) {
    // The prefix plus 64 hex digits always makes 86 characters, however long the base and account
    // are, and neither can be read from the name.
    return std::string(kItemPrefix) + base::to_hex(detail::sha256(context(base, account)));
}

std::string seal(const Pending& pending, const crypto::Key& book_key,
                 std::span<const uint8_t> context) {
    std::string text = pending_text(pending);
    const auto box = crypto::seal(sealing_key(book_key), detail::text_bytes(text), context);
    sodium_memzero(text.data(), text.size());
    return api::b64(box);
}

// Each failure gives the same none: bad base64, a box that does not open, bad JSON, a wrong
// member, or a key that does not fit book_key.
std::optional<Pending> read_sealed(std::string_view value, const crypto::Key& book_key,
                                   std::span<const uint8_t> context) {
    const auto box = base::from_base64(value);
    if (!box) return std::nullopt;
    auto opened = crypto::open(sealing_key(book_key), *box, context);
    if (!opened) return std::nullopt;
    auto& plain = opened.value();
    auto parsed = json_text::parse_strict(
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    // Parsing copied the texts into its own values, so the opened bytes can go now, before the
    // result is tested, which covers the failure path too.
    sodium_memzero(plain.data(), plain.size());
    if (!parsed) return std::nullopt;
    auto pending = read_pending(*parsed);
    // Must follow read_pending, which copies from these texts, and runs even when that returned
    // none.
    wipe_texts(*parsed);
    if (!pending || !opens_to(*pending, book_key)) return std::nullopt;
    return pending;
}

// Hashes the raw wrapped bytes, not their base64 text, so the two must not be mixed when hashes
// are compared.
std::string wrap_hash(std::span<const uint8_t> wrapped) {
    return base::to_hex(detail::sha256(wrapped));
}

}  // namespace account::recovery
