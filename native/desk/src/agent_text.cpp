// The agent texts' cutting and escaping.
#include "agent_text.h"

#include <cstring>

namespace desk {

void ah_cut(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = std::strlen(text);
    // text[n] is the first byte dropped; if it is a continuation byte, the cut falls inside a
    // character and n goes back to its first byte. With size 4, "ab" followed by C3 A9 has n = 3,
    // then 2, and leaves "ab".
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    // memmove, so out and text may overlap.
    std::memmove(out, text, n);
    out[n] = '\0';
}

void ah_take(char* out, size_t size, const char* text) {
    ah_cut(out, size, text);
    for (char* p = out; *p != '\0'; ++p) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // turn into blanks.
        if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
    }
}

// len must be at least 1, since the first byte is read at once. Its high bits give the length; a
// stray continuation byte matches no pattern and stays at 1.
size_t ah_letter(const char* bytes, size_t len, int* units) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    size_t n = 1;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
    }
    if (n > len) n = 1;
    for (size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
            n = 1;
            break;
        }
    }
    // Only four-byte characters lie beyond U+FFFF, where UTF-16 takes a surrogate pair.
    if (units != nullptr) *units = n == 4 ? 2 : 1;
    return n;
}

size_t ah_escape_letter(const char* bytes, size_t len, char* out) {
    // ah_letter returns 2 or more only when the continuation bytes are there, so the bytes are
    // copied as they are.
    if (len >= 2) {
        std::memcpy(out, bytes, len);
        return len;
    }
    const auto b = static_cast<unsigned char>(bytes[0]);
    const char* pair = nullptr;
    switch (b) {
        case '\t':
            pair = "\\t";
            break;
        case '\n':
            pair = "\\n";
            break;
        case '\r':
            pair = "\\r";
            break;
        case '\\':
            pair = "\\\\";
            break;
        default:
            break;
    }
    if (pair != nullptr) {
        std::memcpy(out, pair, 2);
        return 2;
    }
    if (b < 0x20 || b == 0x7F) {
        out[0] = ' ';
    } else if (b >= 0x80) {
        // A lone byte this high is one that ah_letter could not complete to a character.
        out[0] = '?';
    } else {
        out[0] = static_cast<char>(b);
    }
    return 1;
}

int esc(char* out, size_t cap, const char* text) {
    size_t len = 0;
    size_t left = std::strlen(text);
    while (left > 0 && static_cast<unsigned char>(*text) < 0x21) {
        ++text;
        --left;
    }
    char letter[4];
    while (left > 0) {
        const size_t n = ah_letter(text, left, nullptr);
        const size_t e = ah_escape_letter(text, n, letter);
        // Tested with the escaped length, so neither a character nor an escape pair is split, and
        // one byte is left for the terminator: with cap 4, "abcd" stops after "abc".
        if (len + e >= cap) {
            out[len] = '\0';
            return 1;
        }
        std::memcpy(out + len, letter, e);
        len += e;
        text += n;
        left -= n;
    }
    while (len > 0 && out[len - 1] == ' ') --len;
    out[len] = '\0';
    return 0;
}

void ah_words(const char* const* words, int n, int32_t bits, char* out, size_t cap) {
    size_t len = 0;
    out[0] = '\0';
    for (int i = 0; i < n; ++i) {
        if ((bits & (1 << i)) == 0) continue;
        const size_t w = std::strlen(words[i]);
        // The comma counts only from the second word on. The first word that does not fit ends the
        // list, even if a later one is shorter.
        if (len + (len > 0) + w >= cap) break;
        if (len > 0) out[len++] = ',';
        // w + 1 takes the terminator along, so out is a whole string after each word.
        std::memcpy(out + len, words[i], w + 1);
        len += w;
    }
    if (len == 0) std::memcpy(out, "-", 2);
}

}  // namespace desk
