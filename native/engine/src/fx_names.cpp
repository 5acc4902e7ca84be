// Name rules shared by offers, announcements and listings.
#include "fx_names.h"

#include "fx_offer.h"

namespace zn::fx {
namespace {

// Tests or rewrites names so that a listing entry stays relative and a thing's name has no
// separators. listable_name only accepts or refuses, while sanitize_received and display_name put
// '_' in place of unwanted bytes. When rewriting, both slashes count as separators; in a listing
// '/' divides components and a backslash is refused.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The path's last component: the text after the last separator that has at least one more
// character after it, so "/a/b/" gives "b/".
std::string_view last_component(std::string_view path) {
    for (size_t i = path.size(); i-- > 0;) {
        if (is_separator(path[i]) && i + 1 < path.size()) return path.substr(i + 1);
    }
    return path;
}

}  // namespace

bool listable_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == '/') return false;
    size_t start = 0;
    // i runs one step past the end, so the last component is tested as if a '/' followed it. In
    // "a//b" the part ending at i = 2 is empty, which refuses the name.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/') {
            const auto c = static_cast<unsigned char>(name[i]);
            if (c < 32 || c == '\\') return false;
            continue;
        }
        const std::string_view part = name.substr(start, i - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = i + 1;
    }
    return true;
}

void sanitize_received(std::string& name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 32 || is_separator(c)) c = '_';
    }
    if (name.empty() || name == "." || name == "..") name = "_";
}

std::string join(std::string_view left, std::string_view right) {
    std::string out(left);
    if (!out.empty() && out.back() != '/') out += '/';
    out += right;
    return out;
}

std::string display_name(const char* name, const char* path) {
    std::string out;
    if (name != nullptr && name[0] != '\0') {
        out = name;
    } else if (path != nullptr && path[0] != '\0') {
        out = last_component(path);
    } else {
        out = "picture.png";
    }
    // The text came from a C string, so it holds no NUL to replace. The path "/a/b/" without a
    // name gives "b/" and ends as "b_".
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 1 && b <= 31) || is_separator(c)) c = '_';
    }
    return out;
}

}  // namespace zn::fx
