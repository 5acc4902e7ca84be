// The viewer's JSON event texts.
#include "desk/viewer_json.h"

#include <cstdio>

#include "base/utf8.h"

namespace desk {
namespace {

constexpr uint32_t kKindFolder = 1;
constexpr uint32_t kKindPicture = 2;
constexpr int32_t kCancelled = -6;

void append_u64(std::string& out, uint64_t n) {
    out += std::to_string(n);
}

// Zero is still running, positive is finished and negative is an error code, of which one is
// reported as a cancel.
const char* save_state(int32_t status) {
    if (status == 0) return "run";
    if (status > 0) return "done";
    return status == kCancelled ? "cancelled" : "failed";
}

}  // namespace

void json_string(std::string& out, std::string_view text) {
    // Invalid UTF-8 is repaired first, since the event must be valid JSON text. Here whole owns
    // the repaired bytes that s views, so it must live until the loop ends; valid text is read in
    // place without a copy.
    const std::string whole = base::valid_utf8(text) ? std::string() : base::lossy_utf8(text);
    const std::string_view s = whole.empty() ? text : std::string_view(whole);
    out += '"';
    for (const char c : s) {
        // Where char is signed, bytes above 0x7f are negative and would pass as control
        // characters, so the test uses the unsigned value.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char esc[7];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

// A null kind and a null or empty path leave their keys out. Status -6 gives state "cancelled"
// with error 6.
std::string save_json(int32_t id, uint64_t got, uint64_t total, int32_t status, const char* kind,
                      const char* path) {
    std::string out = "{\"save\":" + std::to_string(id) + ",\"got\":";
    append_u64(out, got);
    out += ",\"total\":";
    append_u64(out, total);
    out += ",\"state\":\"";
    out += save_state(status);
    out += "\",\"error\":";
    // Widened before negating, because the lowest int32_t has no positive counterpart in 32 bits.
    out += std::to_string(status < 0 ? -int64_t(status) : 0);
    if (kind != nullptr) {
        out += ",\"kind\":";
        json_string(out, kind);
    }
    if (path != nullptr && *path != '\0') {
        out += ",\"path\":";
        json_string(out, path);
    }
    out += '}';
    return out;
}

// Keeps the low 30 bits, sets bit 30 and clears the sign, so the result is always positive and at
// least 0x40000000: 5 becomes 0x40000005 and -1 becomes 0x7FFFFFFF.
int32_t paste_save_id(int32_t save_id) {
    return int32_t((uint32_t(save_id) & 0x3FFFFFFFu) | 0x40000000u);
}

std::string send_json(uint32_t id, uint64_t got, uint64_t total) {
    std::string out = "{\"send\":" + std::to_string(id) + ",\"got\":";
    append_u64(out, got);
    out += ",\"total\":";
    append_u64(out, total);
    // A total of zero stays at "run", as got >= total would otherwise report it done at once.
    out += total > 0 && got >= total ? ",\"state\":\"done\"" : ",\"state\":\"run\"";
    out += ",\"error\":0}";
    return out;
}

// Gives no text for an offer that is empty or holds nothing but pictures. In a mixed offer the
// pictures are listed with the rest. from must not be null, while a null item name becomes an
// empty string.
std::optional<std::string> offer_json(const zn_fx_offer_info& offer, const char* from) {
    bool any_non_picture = false;
    for (uint32_t i = 0; i < offer.thing_count; ++i)
        any_non_picture |= offer.things[i].kind != kKindPicture;
    if (!any_non_picture) return std::nullopt;
    std::string out = "{\"offer\":" + std::to_string(offer.offer_id) + ",\"from\":";
    json_string(out, from);
    out += ",\"items\":[";
    for (uint32_t i = 0; i < offer.thing_count; ++i) {
        const zn_fx_offer_thing& t = offer.things[i];
        if (i > 0) out += ',';
        out += "{\"name\":";
        json_string(out, t.name != nullptr ? t.name : "");
        out += t.kind == kKindFolder    ? ",\"kind\":\"folder\""
               : t.kind == kKindPicture ? ",\"kind\":\"picture\""
                                        : ",\"kind\":\"file\"";
        out += ",\"size\":";
        append_u64(out, t.size);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string dropped_json(uint64_t items, uint64_t size) {
    return "{\"items\":" + std::to_string(items) + ",\"size\":" + std::to_string(size) + "}";
}

}  // namespace desk
