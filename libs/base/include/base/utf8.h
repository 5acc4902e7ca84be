#pragma once
// UTF-8 checks for texts that come from files, peers and the operating system.
#include <string>
#include <string_view>

namespace base {

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool valid_utf8(std::string_view text);
// `text` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// How many bytes at the end of `text` begin a well-formed sequence that is not complete yet (0 to
// 3): held back, they decode the same once the rest arrives.
std::size_t utf8_incomplete_tail(std::string_view text);
// The length of the longest start of `text` within `room` bytes that does not end inside a
// character (never splits a multi-byte sequence).
size_t utf8_prefix(std::string_view text, size_t room);

}  // namespace base
