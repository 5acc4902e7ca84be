// The clipboard bridge's status texts.
#include "desk/clip_text.h"

#include <cstdio>

namespace desk {

uint32_t fnv1a32(std::string_view bytes) {
    uint32_t h = 0x811c9dc5u;
    for (unsigned char b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

std::string clip_text_status(std::string_view text, bool ok) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "text %08x%s", fnv1a32(text), ok ? "" : " failed");
    return buf;
}

std::string clip_offer_status(uint32_t offer_id, bool ok) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "offer %u%s", offer_id, ok ? "" : " failed");
    return buf;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<uint32_t> clip_acknowledged(std::string_view value) {
    constexpr std::string_view kWord = "text";
    if (value.substr(0, kWord.size()) != kWord) return std::nullopt;
    size_t i = kWord.size();
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n')) ++i;
    uint32_t v = 0;
    int digits = 0;
    for (; i < value.size() && digits < 8 && hex_digit(value[i]) >= 0; ++i, ++digits) {
        v = v << 4 | static_cast<uint32_t>(hex_digit(value[i]));
    }
    if (digits == 0) return std::nullopt;
    return v;
}

}  // namespace desk
