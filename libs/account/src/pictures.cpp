// Picture names and the picture record.
#include "account/pictures.h"

#include "account/b64_field.h"
#include "base/hex.h"
#include "digest.h"
#include "json_fields.h"

namespace account::pictures {

std::string path(std::string_view slot) {
    return "/v1/address-book/pictures/" + std::string(slot);
}

// Keeps the first 16 bytes of the SHA-256 digest, which makes 32 hex digits.
std::string hash(std::span<const uint8_t> jpeg) {
    const auto digest = detail::sha256(jpeg);
    return base::to_hex(std::span<const uint8_t>(digest.data(), 16));
}

// Accepts exactly the form hash produces. Upper-case digits are refused, and so are slashes and
// dots.
bool valid_name(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The value must be an object with a readable "blob"; other fields are ignored.
std::optional<PictureBody> read_picture_body(const nlohmann::json& value) {
    PictureBody body;
    if (!value.is_object() || !detail::read_bytes(value, "blob", body.blob)) return std::nullopt;
    return body;
}

nlohmann::ordered_json to_json(const PictureBody& body) {
    return {{"blob", api::b64(body.blob)}};
}

}  // namespace account::pictures
