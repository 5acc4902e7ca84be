#pragma once
// Base64 text to and from bytes, in the two alphabets of the account service: standard ("+", "/",
// "=" padding) and URL-safe ("-", "_", no padding). Both readers are strict: they accept exactly
// the text the matching writer produces for some bytes, so every value has one spelling.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Standard alphabet with "=" padding to a multiple of four characters.
std::string to_base64(std::span<const uint8_t> bytes);

// Strict reader of to_base64's form: nullopt for any character outside the standard alphabet
// (blanks, line breaks, "-", "_" included), missing or extra padding, padding anywhere but at
// the end, or non-zero bits after the last symbol.
std::optional<std::vector<uint8_t>> from_base64(std::string_view text);

// URL-safe alphabet, never padded.
std::string to_base64url(std::span<const uint8_t> bytes);

// Strict reader of to_base64url's form: nullopt for "=", "+", "/", any other stray character, a
// length of 1 modulo 4, or non-zero bits after the last symbol.
std::optional<std::vector<uint8_t>> from_base64url(std::string_view text);

}  // namespace base
