// The diagnostics text: the application's identity and the system it runs on.
#include "app/diagnostics.h"

#include <fstream>
#include <sstream>

#include "app/config.h"

namespace diagnostics {
namespace {

#if defined(__x86_64__)
// Builds the two-line diagnostics text. The os-release file is read whole, pretty_name looks
// through it line by line for the system's name, and unquoted undoes the shell quoting of the
// value. A file that cannot be opened counts as an empty text, which leaves the name empty and the
// rest of the report intact. The architecture is fixed when the program is built.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

std::string_view trimmed(std::string_view s) {
    // The line feed is not among the blanks because lines are already split at it; the carriage
    // return is, for files with CRLF line ends.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A shell-style value: quoted with " or ', or bare; a backslash keeps the next character.
std::string unquoted(std::string_view value) {
    value = trimmed(value);
    char quote = 0;
    // At least two characters are needed, or a lone quote would be taken as both its opening and
    // its closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        quote = value.front();
        value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Inside single quotes a backslash is an ordinary character, as in the shell: "a\$b" gives
        // a$b, but 'a\$b' keeps the backslash. One at the very end has nothing to escape and is
        // kept.
        if (c == '\\' && quote != '\'' && i + 1 < value.size()) c = value[++i];
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed and
        // would be dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        out += c;
    }
    return out;
}

}  // namespace

std::string pretty_name(std::string_view text) {
    std::string name;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        constexpr std::string_view kKey = "PRETTY_NAME=";
        // No early exit: when the key occurs twice the last one wins, as with shell assignments.
        if (line.substr(0, kKey.size()) == kKey) name = unquoted(line.substr(kKey.size()));
    }
    return name;
}

std::string collect(const std::string& os_release) {
    std::string text;
    if (std::ifstream in{os_release}; in) {
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    std::string out = "app: ";
    out.append(config::kProductName).append(" ").append(config::kVersion).append(" (");
    out.append(config::kIdentifier).append(")\nsystem: ").append(pretty_name(text));
    out.append(", ").append(kArch).append("\n");
    return out;
}

}  // namespace diagnostics
