#pragma once
// The clipboard bridge's status texts, as "clip-set" carries them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desk {

// 32-bit FNV-1a of the bytes.
uint32_t fnv1a32(std::string_view bytes);
// "text %08x" of the text's hash, or "offer %u" of an offer id; " failed" after it when not put.
std::string clip_text_status(std::string_view text, bool ok);
std::string clip_offer_status(uint32_t offer_id, bool ok);
// The hash a "clip-set" value acknowledges: "text", optional blanks, 1 to 8 hexadecimal digits;
// whatever follows them does not matter (a failed put acknowledges as well).
std::optional<uint32_t> clip_acknowledged(std::string_view value);

}  // namespace desk
