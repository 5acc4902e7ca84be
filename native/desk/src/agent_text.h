#pragma once
// The text rules of what the host tells an AI agent: cutting at a whole UTF-8 character, control
// bytes made blanks, and the one-character escapes of field values and tree names.
#include <cstddef>
#include <cstdint>

namespace desk {

// Copies text into out (size bytes with the terminator). A text longer than size - 1 bytes is cut
// there, going back to the byte that begins the character the cut falls in; every byte below
// 0x20 of what is kept becomes a blank.
void ah_take(char* out, size_t size, const char* text);
// ah_take without the blanks: only the cut.
void ah_cut(char* out, size_t size, const char* text);

// The length of the UTF-8 character at bytes (len bytes left) and its UTF-16 units. A sequence
// that runs past the end or whose following bytes are not continuation bytes counts as its first
// byte alone.
size_t ah_letter(const char* bytes, size_t len, int* units);
// The escaped form of one character of length len into out (at least 3 bytes, no terminator);
// its length. Tab, line feed, carriage return and backslash take a backslash; other control
// bytes and DEL become a blank, a broken byte "?".
size_t ah_escape_letter(const char* bytes, size_t len, char* out);

// An escaped copy of text into out (cap bytes with the terminator): leading bytes below 0x21
// skipped, trailing blanks removed. 1 when the text did not fit and was cut (then the blanks at
// its end stay).
int esc(char* out, size_t cap, const char* text);

// The words whose bit (1 << index) is set in bits, comma-separated, into out (cap bytes with the
// terminator; words that do not fit are left out); "-" when none.
void ah_words(const char* const* words, int n, int32_t bits, char* out, size_t cap);

}  // namespace desk
