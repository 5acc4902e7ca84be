/*
 * Reduces a tag such as "pt_BR" to "pt", lowering each ASCII capital before the letter test so
 * that "EN-US" passes as "en".
 */
#include "mcp/act/lang.h"

namespace mcp::act {

std::optional<std::string> lang_of(std::string_view text) {
    const auto end = text.find_first_of(" -_");
    std::string code(text.substr(0, end));
    if (code.size() < 2 || code.size() > 3) return std::nullopt;
    for (char& c : code) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z') return std::nullopt;
    }
    return code;
}

}  // namespace mcp::act
