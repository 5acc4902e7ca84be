/*
 * Reads facts about one process from a folder laid out like /proc, which the caller passes as
 * `root`. Each call opens its file afresh and keeps nothing, so two calls for one id may describe
 * different processes; callers compare `ProcStat` start times to notice that. Failures come back
 * as empty values, not as errors. `boot_ticks_now` gives the current time in the unit of those
 * start times, so the two can be compared directly.
 */
#include "mcp/peer/linux.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "mcp/utf8.h"

namespace mcp::peer::platform {
namespace {

namespace fs = std::filesystem;

fs::path entry(const fs::path& root, pid_t pid, const char* name) {
    return root / std::to_string(pid) / name;
}

std::optional<std::string> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads to the end instead of asking for the size first, because files in /proc report a size
    // of zero.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

std::string link_of(const fs::path& path) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return ec ? std::string() : lossy_utf8(target.native());
}

}  // namespace

std::optional<ProcStat> stat_of(const fs::path& root, pid_t pid) {
    const auto text = slurp(entry(root, pid, "stat"));
    if (!text) return std::nullopt;
    // The process name stands in parentheses and may itself hold blanks and parentheses, as in "42
    // (a) b) S 7", so only the last one ends it.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the name: state (3), ppid (4), ... starttime (22).
    std::istringstream fields(text->substr(close + 1));
    std::string state;
    long long ppid = 0;
    fields >> state >> ppid;
    std::string skip;
    for (int field = 5; field < 22 && fields; ++field) fields >> skip;
    unsigned long long start = 0;
    // A line that is too short leaves the stream failed, and this read then fails too. Parent id 0
    // is accepted here.
    if (!(fields >> start) || ppid < 0) return std::nullopt;
    return ProcStat{static_cast<pid_t>(ppid), start};
}

std::string path_of(const fs::path& root, pid_t pid) {
    return link_of(entry(root, pid, "exe"));
}

std::optional<std::string> cwd_of(const fs::path& root, pid_t pid) {
    std::string cwd = link_of(entry(root, pid, "cwd"));
    if (cwd.empty()) return std::nullopt;
    return cwd;
}

std::vector<std::string> args_of(const fs::path& root, pid_t pid) {
    std::vector<std::string> args;
    const auto text = slurp(entry(root, pid, "cmdline"));
    if (!text) return args;
    std::string_view rest(*text);
    while (!rest.empty()) {
        // Arguments are separated by NUL bytes, and empty ones are dropped: "node", "", "a.js"
        // gives two entries. A last piece without its NUL is still kept.
        const auto end = rest.find('\0');
        const std::string_view piece = rest.substr(0, end);
        if (!piece.empty()) args.push_back(lossy_utf8(piece));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return args;
}

bool service_manager(const fs::path& root, pid_t pid) {
    const auto text = slurp(entry(root, pid, "cgroup"));
    if (!text) return false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // systemd keeps its own manager process in a cgroup of this name, for the system and for
        // each user session. An unreadable file counts as no manager.
        if (line.ends_with("/init.scope")) return true;
    }
    return false;
}

uint64_t boot_ticks_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // With 100 ticks a second, 5.25 seconds give 500 + 25 = 525; multiplying before dividing keeps
    // the fraction.
    const auto hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    return static_cast<uint64_t>(ts.tv_sec) * hz +
           static_cast<uint64_t>(ts.tv_nsec) * hz / 1'000'000'000u;
}

}  // namespace mcp::peer::platform
