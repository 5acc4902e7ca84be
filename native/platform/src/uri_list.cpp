// File URI lists.
#include "platform/uri_list.h"

#include <cctype>

namespace platform {
namespace {

// Gives -1 for anything that is no hex digit, so file_uri_path can test a digit before using its
// value.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lines of a list, without their CR LF or LF.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into text and are valid only while its bytes live. A final line break adds
    // no empty line: "a\r\nb\r\n" gives "a" and "b".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::optional<std::string> file_uri_path(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size()) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return std::nullopt;
    }
    uri.remove_prefix(kScheme.size());
    const size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    uri.remove_prefix(slash);
    // A query or fragment is no part of a file's path.
    if (uri.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string path;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        // Both digits must lie within the text, so a "%2" at the end refuses the whole URI. "%2F"
        // gives 2 * 16 + 15 = 47, a slash.
        if (i + 2 >= uri.size() || hex(uri[i + 1]) < 0 || hex(uri[i + 2]) < 0) return std::nullopt;
        path += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
        i += 2;
    }
    // Checked after decoding: the bare root is refused, and so is a NUL from "%00", which would
    // cut the path short as a C string.
    if (path.size() < 2 || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::vector<std::string> uri_list_paths(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : lines(text)) {
        if (line.empty() || line.front() == '#') continue;
        if (auto p = file_uri_path(line)) out.push_back(std::move(*p));
    }
    return out;
}

std::vector<std::string> copied_files_paths(std::string_view text) {
    const auto all = lines(text);
    // The first line must be exactly copy or cut; the result does not tell the caller which it
    // was.
    if (all.empty() || (all.front() != "copy" && all.front() != "cut")) return {};
    std::vector<std::string> out;
    for (size_t i = 1; i < all.size(); ++i) {
        if (auto p = file_uri_path(all[i])) out.push_back(std::move(*p));
    }
    return out;
}

std::string file_uri(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string uri_list(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += file_uri(p) + "\r\n";
    return out;
}

std::string copied_files(const std::vector<std::string>& paths) {
    std::string out = "copy";
    // The break goes before each URI, so the text ends without one, unlike uri_list. No paths give
    // "copy" alone.
    for (const auto& p : paths) out += "\n" + file_uri(p);
    return out;
}

}  // namespace platform
