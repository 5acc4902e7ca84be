// Reading the escapes of host texts.
#include "mcp/escapes.h"

namespace mcp {

// Copies a host text in one pass, turning backslash pairs into the characters they stand for,
// while stray decides whether an unknown or final backslash survives. With dropped, \q reads as q.
std::string unescape_host(std::string_view text, StrayBackslash stray) {
    const bool keep = stray == StrayBackslash::kept;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) {
            if (keep) out += '\\';
            break;
        }
        // The ++i uses up the escaped character, so \\n gives a backslash and an n, not a line
        // feed.
        switch (const char c = text[++i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                if (keep) out += '\\';
                out += c;
                break;
        }
    }
    return out;
}

}  // namespace mcp
