// The engine log seen from the application: its start and the "app" lines.
#include "engine/native/log.h"

#include <algorithm>

#include "engine/native/folders.h"
#include "engine/native/text.h"
#include "mcp/names.h"
#include "zn/zn.h"

namespace engine {
namespace {

// Writes the application's lines to the engine log through the core's logger. start_log opens the
// file and then logs the header, which log_header composes with fill, so the header lands in the
// file when it could be opened. log_as puts both tag and text through one_line, so neither can
// break a line.
constexpr std::string_view kArchitecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

}  // namespace

std::string one_line(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters where
        // char is signed. They are copied as they are, while 0x1b becomes "\x1b" from its high and
        // low four bits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) continue;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

void log_as(std::string_view tag, std::string_view text) {
    const std::string line = one_line(text);
    const std::string tag_text = one_line(tag);
    (void)zn_log_text(tag_text.c_str(), line.c_str());
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (size_t at = 0; at < pattern.size();) {
        const size_t hole = pattern.find("{}", at);
        if (hole == std::string_view::npos || next == values.end()) {
            out.append(pattern.substr(at));
            break;
        }
        out.append(pattern.substr(at, hole - at));
        out.append(*next++);
        // Continues after the two characters of "{}" in the pattern. Inserted values are not
        // searched: "{} on {}" with "a{}" and "b" gives "a{} on b".
        at = hole + 2;
    }
    return out;
}

std::string log_header() {
    return fill("Halvane {} on {} {}", {mcp::names::kAppVersion, "linux", kArchitecture});
}

void start_log(const shell::Folders& folders) {
    if (!folders.log.ok() || !make_folders(folders.log.path).ok()) return;
    // A path the engine cannot take still leaves the log on standard error.
    if (auto path = c_path(folders.log.path + "/engine.log"))
        (void)zn_log_file(path.value().c_str());
    log_as(kAppTag, log_header());
}

}  // namespace engine
