// The pure parts of book-key trust: item names, fingerprints and the stored texts.
#include "account/trust.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "account/labels.h"
#include "account/strict_json.h"
#include "base/hex.h"
#include "digest.h"
#include "json_fields.h"

namespace account::trust {
namespace {

using detail::append_item;
using detail::text_bytes;

constexpr std::string_view kItemPrefix = "book-trust-";
constexpr size_t kFingerprintChars = 64;

}  // namespace

std::string item_name(std::string_view base, std::string_view account) {
    std::vector<uint8_t> input;
    append_item(input, text_bytes(base));
    append_item(input, text_bytes(account));
    return std::string(kItemPrefix) + base::to_hex(detail::sha256(input));
}

std::string fingerprint(std::string_view base, std::string_view account, const crypto::Key& key) {
    std::vector<uint8_t> input(labels::kBookContinuity.begin(), labels::kBookContinuity.end());
    append_item(input, text_bytes(base));
    append_item(input, text_bytes(account));
    append_item(input, key.bytes());
    const std::string out = base::to_hex(detail::sha256(input));
    sodium_memzero(input.data(), input.size());
    return out;
}

std::optional<Trust> read(std::string_view text) {
    const auto value = json_text::parse_strict(text);
    if (!value || !value->is_object()) return std::nullopt;
    Trust trust;
    if (!detail::read_text(*value, "fingerprint", trust.fingerprint) ||
        !detail::read_int64(*value, "version", trust.version)) {
        return std::nullopt;
    }
    if (trust.fingerprint.size() != kFingerprintChars || trust.version < 0) return std::nullopt;
    return trust;
}

std::string text(const Trust& trust) {
    nlohmann::ordered_json out;
    out["fingerprint"] = trust.fingerprint;
    out["version"] = trust.version;
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<int64_t> remembered_floor(std::string_view text, std::string_view account) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (text.substr(0, colon) != account) return 0;
    std::string_view number = text.substr(colon + 1);
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), magnitude);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (magnitude > uint64_t{INT64_MAX}) return std::nullopt;
    // "-0" is zero, not negative; any other negative value (overflowing or not) is refused.
    if (negative && magnitude != 0) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

}  // namespace account::trust
