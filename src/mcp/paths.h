#pragma once
// Which local folders agents may send from, where what they bring back is stored, and the names and
// time stamps of those places. Pure apart from canonicalising paths; nothing is created here.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp::paths {

namespace fs = std::filesystem;

// A path to use, or the refusal text an agent reads (never both).
struct Checked {
    fs::path path;
    std::string refusal;
    bool ok() const { return refusal.empty(); }
};

// The setting verbatim when given (no check, no "~"), else home/"Downloads"/"Halvane".
fs::path download_root(const fs::path& home, const std::optional<std::string>& setting);

// The client's working folder first when it qualifies (canonical, inside the canonical home but not
// the home itself, not hidden), then the three standard places as plain joins.
std::vector<fs::path> default_roots(const fs::path& home,
                                    const std::optional<std::string>& project);
// The same with the standard places given.
std::vector<fs::path> roots_with(const std::vector<fs::path>& places, const fs::path& home,
                                 const std::optional<std::string>& project);

// True when a plain name component (not the root, "." or "..") begins with a full stop.
bool hidden(const fs::path& path);
// True when `a` equals `b` or lies inside it, compared component by component.
bool within(const fs::path& a, const fs::path& b);

// The canonical path an agent may send, or one of the refusals. "~/" expands to home.
Checked check_upload(std::string_view path, const std::vector<fs::path>& roots,
                     const fs::path& home);

// A device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, any ASCII case), judged on
// the part before the first full stop with trailing white space removed.
bool reserved(std::string_view name);

// root/computer folder/subfolder: `to` is checked as one safe folder name, `default_name` is not.
Checked download_dir(const fs::path& root, std::string_view computer,
                     const std::optional<std::string>& to, std::string_view default_name);
// The one safe folder name a computer's name becomes.
std::string computer_folder(std::string_view computer);

// The comparison key of a computer name: white-space runs folded to one blank and trimmed, lower
// case, "ё" as "е".
std::string norm_name(std::string_view name);

// Local "YYYY-MM-DD HH.MM.SS", or the Unix seconds in decimal when local time cannot be computed.
std::string stamp_of(std::time_t t);
std::string stamp_now();

}  // namespace mcp::paths
