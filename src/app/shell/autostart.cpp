// The XDG autostart entry and the quoting of its Exec line.
#include "app/shell/autostart.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/config.h"
#include "base/atomic_file.h"

namespace shell {
namespace {

// Turns start at login on and off by writing or removing one desktop entry; the file itself is the
// only state, so is_enabled just looks for it. The Exec value has two layers: quote_argument
// protects each argument, then escape_string escapes the joined line for the file.
// parse_desktop_exec peels them off in reverse, string escapes first, so a change to one direction
// needs the matching change in the other.
std::string quote_argument(std::string_view arg) {
    std::string out = "\"";
    for (const char c : arg) {
        // For example, a$b becomes "a\$b" here and "a\\$b" in the file, once escape_string has
        // doubled the backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        // 50% becomes 50%%, because a single % would be read as the start of a field code.
        if (c == '%') out += '%';
    }
    return out + "\"";
}

// The desktop-entry string escapes, applied over the quoted form.
std::string escape_string(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Undoes escape_string and also reads \s as a space. An unknown escape keeps its backslash, so the
// quoting pass still sees it; a backslash at the very end makes the whole value invalid.
std::optional<std::string> unescape_string(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return std::nullopt;
        switch (s[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\', out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string desktop_exec_value(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        // Even an empty argument adds two quotes, so the line is empty only before the first one.
        if (!line.empty()) line += ' ';
        line += quote_argument(a);
    }
    return escape_string(line);
}

std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value) {
    const auto line = unescape_string(value);
    if (!line) return std::nullopt;
    std::vector<std::string> args;
    std::string cur;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line->size(); ++i) {
        const char c = (*line)[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (++i == line->size()) return std::nullopt;
                cur += (*line)[i];
            } else if (c == '%') {
                if (i + 1 < line->size() && (*line)[i + 1] == '%') cur += '%';
                // Skips the character after the %: the second half of %%, or the letter of a field
                // code that is dropped.
                ++i;
            } else {
                cur += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) args.push_back(std::move(cur)), cur.clear();
            in_word = false;
        } else if (c == '"') {
            // The quote alone starts a word, so "" yields an empty argument, and text touching a
            // quoted part joins the same word.
            quoted = in_word = true;
        } else if (c == '%') {
            if (i + 1 < line->size() && (*line)[i + 1] == '%') cur += '%', in_word = true;
            ++i;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) args.push_back(std::move(cur));
    return args;
}

Autostart::Autostart(std::string config_home, std::string program)
    : config_home_(std::move(config_home)),
      program_(std::move(program)),
      entry_(config_home_ + "/autostart/" + std::string(config::kIdentifier) + ".desktop") {}

std::optional<std::string> Autostart::enable() const {
    std::error_code ec;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(config_home_ + "/autostart", ec);
    if (ec) return ec.message();
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=" + std::string(config::kProductName) +
        "\nExec=" + desktop_exec_value({program_, "--hidden"}) +
        "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    std::string error;
    if (!base::write_file_atomic(entry_, text, &error)) return error;
    return std::nullopt;
}

std::optional<std::string> Autostart::disable() const {
    std::error_code ec;
    // Removing an entry that is not there sets no error, so disable can be repeated.
    std::filesystem::remove(entry_, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

bool Autostart::is_enabled() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(entry_, ec);
}

}  // namespace shell
