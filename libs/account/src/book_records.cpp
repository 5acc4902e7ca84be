// The address book's wire records: readers and writers, and the JSON the interface receives.
#include "account/b64_field.h"
#include "account/book.h"
#include "json_fields.h"

namespace account::book {
namespace {

using detail::read_bytes;
using detail::read_int64;
using nlohmann::json;

}  // namespace

// An absent device_key and a null one both leave the key empty, but a value that is present and is
// not base64 refuses the whole record.
std::optional<Keys> read_keys(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Keys keys;
    if (!detail::read_text(value, "status", keys.status) ||
        !detail::read_flag(value, "recovery", keys.recovery)) {
        return std::nullopt;
    }
    const auto device_key = value.find("device_key");
    if (device_key != value.end()) {
        auto read = api::read_b64_opt(*device_key);
        if (!read) return std::nullopt;
        keys.device_key = std::move(*read);
    }
    return keys;
}

std::optional<Wrapped> read_wrapped(const json& value) {
    Wrapped wrapped;
    if (!value.is_object() || !read_bytes(value, "wrapped_key", wrapped.wrapped_key))
        return std::nullopt;
    return wrapped;
}

std::optional<BookBody> read_book_body(const json& value) {
    BookBody body;
    if (!value.is_object() || !read_int64(value, "version", body.version) ||
        !read_bytes(value, "blob", body.blob)) {
        return std::nullopt;
    }
    return body;
}

std::optional<Saved> read_saved(const json& value) {
    Saved saved;
    if (!value.is_object() || !read_int64(value, "version", saved.version)) return std::nullopt;
    return saved;
}

std::optional<RecoveryBody> read_recovery_body(const json& value) {
    RecoveryBody body;
    std::vector<uint8_t> check;
    // The size is compared before the copy below because check is read as a vector of any length
    // while the record's array is fixed: a longer value would be written past its end, a shorter
    // one would fill only part of it.
    if (!value.is_object() || !read_bytes(value, "wrapped_key", body.wrapped_key) ||
        !read_bytes(value, "check", check) || check.size() != body.check.size()) {
        return std::nullopt;
    }
    std::copy(check.begin(), check.end(), body.check.begin());
    return body;
}

json to_json(const Keys& keys) {
    json out = {{"status", keys.status}, {"recovery", keys.recovery}};
    // A missing key is written as an explicit null, which read_keys takes back as no key.
    out["device_key"] = keys.device_key ? json(api::b64(*keys.device_key)) : json(nullptr);
    return out;
}

json to_json(const Wrapped& wrapped) {
    // The JSON library turns a braced list of pairs that begin with a string into an object, so
    // the doubled braces matter even for one member.
    return {{"wrapped_key", api::b64(wrapped.wrapped_key)}};
}

json to_json(const BookBody& body) {
    return {{"version", body.version}, {"blob", api::b64(body.blob)}};
}

json to_json(const Saved& saved) {
    return {{"version", saved.version}};
}

json to_json(const RecoveryBody& body) {
    return {{"wrapped_key", api::b64(body.wrapped_key)}, {"check", api::b64(body.check)}};
}

// The library finds this out-parameter form by argument lookup, so a Status converts to json
// implicitly. Each state writes only its own members: the device code appears for locked alone,
// and setup carries no recovery flag.
void to_json(json& out, const Status& status) {
    switch (status.state) {
        case Status::State::setup:
            out = {{"state", "setup"}};
            return;
        case Status::State::locked:
            out = {{"state", "locked"}, {"code", status.code}, {"recovery", status.recovery}};
            return;
        case Status::State::unlocked:
            out = {{"state", "unlocked"}, {"recovery", status.recovery}};
            return;
    }
}

// A book never saved comes from book_load_at as version 0 with a null book, and is written that
// way.
void to_json(json& out, const Loaded& loaded) {
    out = {{"version", loaded.version}, {"book", loaded.book}};
}

}  // namespace account::book
