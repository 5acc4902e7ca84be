#include "base/proc.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/utf8.h"

namespace base::proc {
namespace {

namespace fs = std::filesystem;

fs::path entry(const fs::path& root, pid_t pid, const char* name) {
    return root / std::to_string(pid) / name;
}

std::optional<std::string> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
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

std::optional<ProcStat> parse_stat(std::string_view text) {
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // After the name: state (3), ppid (4), ... starttime (22).
    std::string_view rest = text.substr(close + 1);
    auto field = [&rest]() {
        const auto begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) return std::string_view();
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        const std::string_view out = rest.substr(0, end);
        rest.remove_prefix(end);
        return out;
    };
    auto number = [](std::string_view s, auto& out) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    };
    (void)field();
    int32_t ppid = 0;
    if (!number(field(), ppid) || ppid < 0) return std::nullopt;
    for (int skip = 5; skip < 22; ++skip) {
        if (field().empty()) return std::nullopt;
    }
    uint64_t start = 0;
    if (!number(field(), start)) return std::nullopt;
    return ProcStat{static_cast<pid_t>(ppid), start};
}

std::vector<std::string> split_args(std::string_view text) {
    std::vector<std::string> args;
    while (!text.empty()) {
        const auto end = text.find('\0');
        const std::string_view piece = text.substr(0, end);
        if (!piece.empty()) args.push_back(lossy_utf8(piece));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return args;
}

std::optional<ProcStat> stat_of(const fs::path& root, pid_t pid) {
    const auto text = slurp(entry(root, pid, "stat"));
    if (!text) return std::nullopt;
    return parse_stat(*text);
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
    const auto text = slurp(entry(root, pid, "cmdline"));
    return text ? split_args(*text) : std::vector<std::string>();
}

bool service_manager(const fs::path& root, pid_t pid) {
    const auto text = slurp(entry(root, pid, "cgroup"));
    if (!text) return false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with("/init.scope")) return true;
    }
    return false;
}

uint64_t boot_ticks_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    const auto hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    return static_cast<uint64_t>(ts.tv_sec) * hz +
           static_cast<uint64_t>(ts.tv_nsec) * hz / 1'000'000'000u;
}

}  // namespace base::proc
