/*
 * Reads the account and token records out of parsed JSON and writes the account back. A record is
 * returned whole or not at all, and read_tokens relies on read_me for the account nested in its
 * reply.
 */
#include "account/records.h"

#include "account/secrets.h"
#include "json_fields.h"

namespace account {
namespace {

using detail::read_text;
using nlohmann::json;

bool optional_flag(const json& object, const char* name, bool& out) {
    const auto it = object.find(name);
    // Absent leaves out at its present value, but an explicit null is refused because it is not a
    // boolean.
    if (it == object.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

}  // namespace

nlohmann::ordered_json to_json(const Me& me) {
    nlohmann::ordered_json out;
    out["id"] = me.id;
    out["email"] = me.email;
    out["name"] = me.name;
    out["initials"] = me.initials;
    out["address_book"] = me.address_book;
    out["totp_enabled"] = me.totp_enabled;
    out["can_disable_totp"] = me.can_disable_totp;
    return out;
}

std::optional<Me> read_me(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Me me;
    if (!read_text(value, "id", me.id) || !read_text(value, "email", me.email) ||
        !read_text(value, "name", me.name) || !read_text(value, "initials", me.initials) ||
        !read_text(value, "address_book", me.address_book) ||
        !optional_flag(value, "totp_enabled", me.totp_enabled) ||
        !optional_flag(value, "can_disable_totp", me.can_disable_totp)) {
        return std::nullopt;
    }
    return me;
}

// Each token text is overwritten when its holder goes, including on the early returns of
// read_tokens.
Tokens::~Tokens() {
    wipe(access_token);
    wipe(refresh_token);
}

std::optional<Tokens> read_tokens(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Tokens tokens;
    const auto expires = value.find("expires_in");
    const auto me = value.find("me");
    // The order matters: expires is compared with end before it is dereferenced.
    if (!read_text(value, "access_token", tokens.access_token) ||
        !read_text(value, "refresh_token", tokens.refresh_token) || expires == value.end() ||
        !expires->is_number_unsigned() || me == value.end()) {
        return std::nullopt;
    }
    tokens.expires_in = expires->get<uint64_t>();
    auto read = read_me(*me);
    if (!read) return std::nullopt;
    tokens.me = std::move(*read);
    const auto qr = value.find("qr_book");
    // Absent and null both mean no QR book. An object is kept as raw JSON, with its members
    // unchecked here.
    if (qr != value.end() && !qr->is_null()) {
        if (!qr->is_object()) return std::nullopt;
        tokens.qr_book = *qr;
    }
    return tokens;
}

}  // namespace account
