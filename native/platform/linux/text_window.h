#pragma once
// The excerpt of a long field value that the agent's field line needs: a window of UTF-16 units
// around the caret, widened to whole characters as a person sees them (grapheme clusters).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

inline constexpr int64_t kFieldWindow = 2000;

// The window's start and length within a text of `length` units around the caret (none or below
// 1: the start): 1000 before it where the text allows, 2000 long.
std::pair<int64_t, int64_t> field_window(int64_t length, int64_t caret);

struct Widened {
    std::string text;   // UTF-8
    int64_t start = 0;  // in UTF-16 units of the given text
};
// The UTF-16 range [start, start + length) of utf8, widened to whole grapheme clusters.
Widened widen_to_graphemes(std::string_view utf8, int64_t start, int64_t length);

// UTF-16 units of the first `code_points` code points of utf8 (of all of it when it has fewer).
int64_t utf16_units(std::string_view utf8, int64_t code_points = INT64_MAX);

}  // namespace platform
