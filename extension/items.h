#pragma once
// The tree the extension shows: identifiers of copy folders ("c7"), top items ("c7.t0") and
// listing entries ("c7.e12"), the items made from the place's "state" and "list" answers, and the
// anchor that names one state. Pure computation on values.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvf {

using json = nlohmann::json;

inline constexpr const char* kRoot = "/";  // the root's identifier and its own parent

struct HVFItem {
    std::string _ident;
    std::string _parent;
    std::string _name;  // as the place gave it; "_" when empty or missing
    bool _folder = false;
    uint64_t _size = 0;
    uint64_t _mtime = 0;  // milliseconds since the Unix epoch; 0 for none
    std::string shown;    // the name in its folder: unique there, and safe as a path part
};

struct Parsed {
    uint32_t copy = 0;
    char kind = 0;  // 0 for a copy folder, 't' a top item, 'e' a listing entry
    uint32_t index = 0;
};

// The parts of an identifier the extension made: "c" N, optionally "." "t"|"e" N, in plain decimal
// digits that fit 32 bits. Nothing for anything else.
std::optional<Parsed> hvf_parse(std::string_view ident);

// Copy folders, each followed by its top items, in the answer's order.
std::vector<HVFItem> hvf_state_items(const json& state);
// The items of copy `c`'s listing `entries`, its top-level entries paired with the copy's tops by
// name (the n-th top of a name is the n-th top-level entry of that name); an entry without a pair
// or without a kept parent is left out, with everything below it.
std::vector<HVFItem> hvf_listing_items(uint32_t c, const json& copy, const json& entries);
// The state's "run" (32 bits, little-endian) then its "gen" (64 bits, little-endian); 0 when
// missing.
std::array<uint8_t, 12> anchor_of(const json& state);
// The identifiers of `before` that `now` no longer holds, in the order of `before`.
std::vector<std::string> hvf_gone(const std::vector<HVFItem>& before,
                                  const std::vector<HVFItem>& now);

// A number of an answer object: 0 when missing or not a non-negative integer.
uint64_t number_of(const json& object, const char* key);

}  // namespace hvf
