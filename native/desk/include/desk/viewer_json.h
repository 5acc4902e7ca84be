#pragma once
// The JSON texts of the viewer's events, written by hand in a fixed key order: file saves and
// their progress, files this viewer offered, the host's offers, dropped files. Strings escape a
// backslash and a double quote with a backslash and a byte below 0x20 as \u00xx (lower-case
// hex); a peer's bytes that are not UTF-8 become U+FFFD so that the text stays valid JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zn/zn.h"

namespace desk {

// Appends `text` as a JSON string, quotes included.
void json_string(std::string& out, std::string_view text);

// {"save":ID,"got":G,"total":T,"state":"STATE","error":E}, with ,"kind":"K" for a non-null kind
// and ,"path":"P" for a non-empty path before the closing brace. STATE: "run" for status 0,
// "done" above, "cancelled" for -6, else "failed"; E is -status for a negative status.
std::string save_json(int32_t id, uint64_t got, uint64_t total, int32_t status, const char* kind,
                      const char* path);
// The id a paste's progress is reported under: never one of zv_fx_save's.
int32_t paste_save_id(int32_t save_id);
// {"send":ID,"got":G,"total":T,"state":"done"|"run","error":0}.
std::string send_json(uint32_t id, uint64_t got, uint64_t total);
// {"offer":ID,"from":"FROM","items":[{"name":..,"kind":"folder"|"picture"|"file","size":S},..]};
// none for an offer without entries or with pictures only.
std::optional<std::string> offer_json(const zn_fx_offer_info& offer, const char* from);
// {"items":N,"size":S}.
std::string dropped_json(uint64_t items, uint64_t size);

}  // namespace desk
