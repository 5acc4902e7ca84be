/*
 * Decides which local files may be uploaded, and supplies the download folder and time stamps.
 * roots_with puts the project folder, if it qualifies, ahead of the standard places, and
 * check_upload accepts a file only under one of the roots it is handed. hidden and within look at
 * path components alone and never at the disk, so links and ".." have to be resolved before they
 * are called.
 */
#include "mcp/paths.h"

#include <cstdio>

#include "mcp/winpaths.h"

namespace mcp::paths {
namespace {

// canonical fails for a path that does not exist, so nothing here also means "not found".
std::optional<fs::path> resolved(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

std::string refusal(std::string_view path, std::string_view why) {
    return std::string(path) + ": " + std::string(why);
}

}  // namespace

fs::path download_root(const fs::path& home, const std::optional<std::string>& setting) {
    if (setting) return fs::path(*setting);
    return home / "Downloads" / "Halvane";
}

std::vector<fs::path> roots_with(const std::vector<fs::path>& places, const fs::path& home,
                                 const std::optional<std::string>& project) {
    std::vector<fs::path> roots;
    // A project folder that can't be resolved is left out without an error. With the home /home/u,
    // /home/u/work is added, but /home/u itself, /home/u/.config and /etc are not.
    if (const auto dir = project ? resolved(*project) : std::nullopt) {
        const fs::path h = resolved(home).value_or(home);
        // Only a folder under the home: a client started in /etc or /tmp must not open those.
        const bool qualifies =
            *dir != h && dir->has_relative_path() && !hidden(*dir) && within(*dir, h);
        if (qualifies) roots.push_back(*dir);
    }
    roots.insert(roots.end(), places.begin(), places.end());
    return roots;
}

std::vector<fs::path> default_roots(const fs::path& home,
                                    const std::optional<std::string>& project) {
    const auto places = winpaths::places(home);
    return roots_with({places.begin(), places.end()}, home, project);
}

// Looks at every component, not just the last: "/home/u/.ssh/key" is hidden because of ".ssh". The
// names "." and ".." do not count.
bool hidden(const fs::path& path) {
    for (const auto& part : path.relative_path()) {
        const std::string s = part.string();
        if (s != "." && s != ".." && !s.empty() && s.front() == '.') return true;
    }
    return false;
}

// Compares whole components, so /a/bc is not within /a/b, as a string prefix test would have it.
// Equal paths count as within.
bool within(const fs::path& a, const fs::path& b) {
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ib->empty()) continue;  // a trailing separator
        if (ia == a.end() || *ia != *ib) return false;
    }
    return true;
}

Checked check_upload(std::string_view given, const std::vector<fs::path>& roots,
                     const fs::path& home) {
    fs::path path(given);
    // Only "~/" and "~\\" stand for the home; "~name" stays relative and is refused by the next
    // check.
    if (given.size() >= 2 && given[0] == '~' && (given[1] == '/' || given[1] == '\\')) {
        path = home / std::string(given.substr(2));
    }
    if (!path.is_absolute()) return {{}, refusal(given, "give the full path")};
    // No file name holds a zero byte, and the system would read the path only up to it.
    const auto real = given.find('\0') == std::string_view::npos ? resolved(path) : std::nullopt;
    if (!real) return {{}, refusal(given, "not found")};
    const fs::path home_real = resolved(home).value_or(home);
    // The home is tried both as given and resolved, since it may itself be reached through a link.
    // This comes before the roots, so adding a root inside Library does not open it.
    if (hidden(*real) || within(*real, home / "Library") || within(*real, home_real / "Library")) {
        return {{}, refusal(given, "hidden and system folders are never sent")};
    }
    for (const auto& root : roots) {
        const auto r = resolved(root);
        // Returns the resolved path, so the caller gets the very path that was checked; a root
        // that does not exist is skipped.
        if (r && within(*real, *r)) return {*real, {}};
    }
    return {{},
            refusal(given,
                    "outside the folders the user allows (project, Downloads, Desktop, ~/Halvane, "
                    "the ones added in Halvane)")};
}

std::string stamp_of(std::time_t t) {
    std::tm tm{};
    // When the time can't be converted to local time, the stamp is the plain number of seconds,
    // with negative values as 0.
    if (::localtime_r(&t, &tm) == nullptr) return std::to_string(t < 0 ? 0 : t);
    char buf[80];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d.%02d.%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string stamp_now() {
    return stamp_of(std::time(nullptr));
}

}  // namespace mcp::paths
