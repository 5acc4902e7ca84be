// QR sign-in records: the QR text, the service's replies, and the small helpers of both roles.
#include "account/qr.h"

#include <sodium.h>

#include "account/strict_json.h"
#include "base/base64.h"
#include "base/hex.h"
#include "json_fields.h"

namespace account::qr {
namespace {

using detail::read_flag;
using detail::read_text;
using nlohmann::json;

// Valid JSON that is not an object gives none, just like text that fails to parse.
std::optional<json> object_of(std::string_view text) {
    auto value = json_text::parse_strict(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// An object, or an array holding the members' values in order.
std::optional<json> record_of(std::string_view text, std::initializer_list<const char*> names) {
    auto value = json_text::parse_strict(text);
    if (!value) return std::nullopt;
    if (value->is_array()) {
        // The sizes must match before the loop below indexes the array by the count of names. With
        // the names state and expires_at, the array ["a","b"] becomes
        // {"state":"a","expires_at":"b"}, while one or three values are refused. The types of the
        // values are left to the caller's read_text.
        if (value->size() != names.size()) return std::nullopt;
        json object = json::object();
        size_t i = 0;
        for (const char* name : names) object[name] = (*value)[i++];
        return object;
    }
    if (!value->is_object()) return std::nullopt;
    return value;
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

SecretText::~SecretText() {
    sodium_memzero(text.data(), text.size());
}

// Optional members that are empty are left out, not written as empty texts, and read leaves an
// absent one empty, so both directions agree. The ordered object writes members in the order they
// are assigned here.
std::string Payload::text() const {
    nlohmann::ordered_json out;
    out["kind"] = kind;
    out["origin"] = origin;
    out["challenge"] = challenge;
    out["scan_token"] = scan_token;
    if (!secret.text.empty()) out["secret"] = secret.text;
    if (!target_wrap_key.empty()) out["target_wrap_key"] = target_wrap_key;
    if (!generation.empty()) out["generation"] = generation;
    if (!expires_at.empty()) out["expires_at"] = expires_at;
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw.
    std::string written = out.dump(-1, ' ', false, json::error_handler_t::replace);
    // The dump's copy of the secret is the caller's to wipe with the text it gets.
    return written;
}

std::optional<Payload> Payload::read(std::string_view text) {
    auto value = object_of(text);
    if (!value) return std::nullopt;
    Payload p;
    // This array and optional_names are parallel: index i must mean the same member in both, and
    // the loop bound must grow with them.
    std::string* const optional_members[] = {&p.secret.text, &p.target_wrap_key, &p.generation,
                                             &p.expires_at};
    const char* const optional_names[] = {"secret", "target_wrap_key", "generation", "expires_at"};
    size_t known = 0;
    if (!read_text(*value, "kind", p.kind) || !read_text(*value, "origin", p.origin) ||
        !read_text(*value, "challenge", p.challenge) ||
        !read_text(*value, "scan_token", p.scan_token)) {
        return std::nullopt;
    }
    // Counts the members that were recognised, to find unknown ones below. Four required members
    // plus a secret make 5; a sixth member with an unlisted name makes the object's size 6, and
    // the payload is refused.
    known = 4;
    for (size_t i = 0; i < 4; ++i) {
        if (!value->contains(optional_names[i])) continue;
        if (!read_text(*value, optional_names[i], *optional_members[i])) return std::nullopt;
        ++known;
    }
    if (value->size() != known) return std::nullopt;
    if (value->contains("secret")) {
        // The parsed document holds its own copy of the secret, so it is overwritten in place
        // through the reference. The copy in p stays and is wiped by its own destructor.
        auto& s = (*value)["secret"].get_ref<std::string&>();
        sodium_memzero(s.data(), s.size());
    }
    return p;
}

nlohmann::ordered_json Display::to_json() const {
    nlohmann::ordered_json out;
    out["request"] = request;
    out["payload"] = payload;
    out["expires_at"] = expires_at;
    out["safe_deadline_ms"] = safe_deadline_ms;
    return out;
}

std::optional<Started> Started::read(std::string_view text) {
    // The names are listed in the order of the array form's values. Reordering them would assign
    // values to the wrong members without an error, because all three are texts.
    auto value = record_of(text, {"challenge", "scan_token", "expires_at"});
    Started s;
    if (!value || !read_text(*value, "challenge", s.challenge) ||
        !read_text(*value, "scan_token", s.scan_token) ||
        !read_text(*value, "expires_at", s.expires_at)) {
        return std::nullopt;
    }
    return s;
}

std::optional<Status> Status::read(std::string_view text) {
    // The order matters here as in Started::read: state comes first in the array form.
    auto value = record_of(text, {"state", "expires_at"});
    Status s;
    if (!value || !read_text(*value, "state", s.state) ||
        !read_text(*value, "expires_at", s.expires_at))
        return std::nullopt;
    return s;
}

nlohmann::ordered_json Status::to_json() const {
    nlohmann::ordered_json out;
    out["state"] = state;
    out["expires_at"] = expires_at;
    return out;
}

// Both flags and the lifetime are required, but members with other names are ignored, unlike in
// Payload::read.
std::optional<Capabilities> Capabilities::read(std::string_view text) {
    auto value = object_of(text);
    Capabilities c;
    if (!value || !read_flag(*value, "login_v1", c.login_v1) ||
        !read_flag(*value, "book_binding_v1", c.book_binding_v1)) {
        return std::nullopt;
    }
    const auto ttl = value->find("ttl_seconds");
    // Only a non-negative integer passes: 60 is read, while -1 and 60.0 give none.
    if (ttl == value->end() || !ttl->is_number_unsigned()) return std::nullopt;
    c.ttl_seconds = ttl->get<uint64_t>();
    return c;
}

nlohmann::ordered_json Capabilities::to_json() const {
    nlohmann::ordered_json out;
    out["login_v1"] = login_v1;
    out["book_binding_v1"] = book_binding_v1;
    out["ttl_seconds"] = ttl_seconds;
    return out;
}

std::optional<Preview> Preview::read(std::string_view text) {
    auto value = object_of(text);
    if (!value) return std::nullopt;
    Preview p;
    // Each table pairs a member name with the field that receives it. A new text member needs only
    // a row in the right table: here when its absence must refuse the reply, below when it may be
    // missing.
    const std::pair<const char*, std::string*> required[] = {
        {"preview", &p.preview},
        {"target_name", &p.target_name},
        {"target_platform", &p.target_platform},
        {"account_id", &p.account_id},
        {"account_email", &p.account_email},
        {"expires_at", &p.expires_at},
        {"scope", &p.scope}};
    for (const auto& [name, out] : required) {
        if (!read_text(*value, name, *out)) return std::nullopt;
    }
    const std::pair<const char*, std::string*> optional[] = {
        {"generation", &p.generation},
        {"target_jkt", &p.target_jkt},
        {"approver_session", &p.approver_session},
        {"approver_device", &p.approver_device},
        {"approver_jkt", &p.approver_jkt},
        {"scan_hash", &p.scan_hash}};
    for (const auto& [name, out] : optional) {
        // An absent member leaves its field empty, but one that is present and unreadable refuses
        // the whole preview.
        if (value->contains(name) && !read_text(*value, name, *out)) return std::nullopt;
    }
    if (value->contains("target_wrap_key") &&
        !detail::read_bytes(*value, "target_wrap_key", p.target_wrap_key))
        return std::nullopt;
    // The owner is this device's own handle, set after the reply is checked.
    return p;
}

// A reduced form of the preview: the preview value itself, the generation, the target's key, the
// approver's members and the scan hash are left out. The owner is included, so it must be set
// before this is called.
nlohmann::ordered_json Preview::interface_form() const {
    nlohmann::ordered_json out;
    out["target_name"] = target_name;
    out["target_platform"] = target_platform;
    out["account_id"] = account_id;
    out["account_email"] = account_email;
    out["expires_at"] = expires_at;
    out["scope"] = scope;
    out["owner"] = owner;
    return out;
}

Result<crypto::Key, Failure> decode_secret(std::string_view text) {
    // Two hex digits make one byte, so 64 characters fill the 32 bytes exactly.
    if (text.size() != 64) return Failure(failure::kInvalidCode);
    std::array<uint8_t, 32> bytes{};
    size_t written = 0;
    // No characters are given to ignore, so a space or colon between digits is an error. The count
    // is compared as well, so a key is never built from a partly filled buffer.
    if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &written,
                       nullptr) != 0 ||
        written != bytes.size()) {
        // Decoding may have stored some leading bytes of the secret before it failed.
        sodium_memzero(bytes.data(), bytes.size());
        return Failure(failure::kInvalidCode);
    }
    crypto::Key key(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

// Checks a recipient's key before anything is wrapped to it: it must decode to 32 bytes and give a
// usable shared value.
Result<crypto::PublicKey, Failure> decode_recipient(std::string_view text) {
    const auto bytes = base::from_base64(text);
    if (!bytes || bytes->size() != 32) return Failure(failure::kInvalidCode);
    std::array<uint8_t, 32> throwaway{}, shared{};
    randombytes_buf(throwaway.data(), throwaway.size());
    // crypto_scalarmult fails when the shared value would be all zeros, as it is for points of
    // small order whatever the scalar. One trial with a random scalar finds such a key here, and
    // the result is thrown away.
    const bool contributory =
        crypto_scalarmult(shared.data(), throwaway.data(), bytes->data()) == 0;
    sodium_memzero(throwaway.data(), throwaway.size());
    sodium_memzero(shared.data(), shared.size());
    if (!contributory) return Failure(failure::kInvalidCode);
    crypto::PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

// Moves a deadline from the clock of now_us to the clock of wall_us, in milliseconds. With a
// deadline of 5,000,000, a now of 2,000,000 and a wall time of 1,700,000,000,000,000, the
// remaining 3,000,000 give 1,700,000,003,000.
Result<uint64_t, Failure> display_deadline_ms(uint64_t deadline_us, uint64_t now_us,
                                              uint64_t wall_us) {
    constexpr uint64_t kLargestMs = 8'640'000'000'000'000ull;
    // Equality counts as expired, and the test must come first, since the unsigned subtraction
    // below would wrap for a past deadline.
    if (deadline_us <= now_us) return expired();
    const uint64_t remaining = deadline_us - now_us;
    // Tests for overflow by subtracting, because the sum itself would already have wrapped.
    if (wall_us > UINT64_MAX - remaining) return expired();
    // Division rounds down, so the shown deadline is never later than the real one. A sum under
    // 1000 microseconds gives 0, which the next line refuses.
    const uint64_t ms = (wall_us + remaining) / 1000;
    if (ms < 1 || ms > kLargestMs) return expired();
    return ms;
}

std::string random() {
    std::array<uint8_t, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Each byte becomes two hex digits, so the text has 64 characters.
    return base::to_hex(bytes);
}

Failure expired() {
    return Failure("expired");
}

// Tests length and characters only: 36 of them, each a hex digit of either case or a dash. The
// positions of the dashes are not examined.
bool challenge_like(std::string_view text) {
    if (text.size() != 36) return false;
    for (char c : text) {
        if (c != '-' && !hex_digit(c)) return false;
    }
    return true;
}

}  // namespace account::qr
