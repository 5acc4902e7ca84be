#pragma once
// Reading other processes through a proc file system. Every reader takes the file system's root
// ("/proc" in use, a made-up tree in tests) and degrades silently: nothing read is never an error.
// Texts are UTF-8 with ill-formed bytes replaced.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::proc {

struct ProcStat {
    pid_t ppid = 0;
    uint64_t start = 0;  // start time in clock ticks after boot
};

// A stat line's parent id and start time, read after the last ")" so that any command name parses;
// nothing when a field is missing or not a decimal number in range.
std::optional<ProcStat> parse_stat(std::string_view text);
// A cmdline's zero-separated strings, empty ones skipped, ill-formed UTF-8 replaced.
std::vector<std::string> split_args(std::string_view text);

// parse_stat of root/PID/stat.
std::optional<ProcStat> stat_of(const std::filesystem::path& root, pid_t pid);
// The target of root/PID/exe; empty when it cannot be read.
std::string path_of(const std::filesystem::path& root, pid_t pid);
// The target of root/PID/cwd; absent when it cannot be read or is empty.
std::optional<std::string> cwd_of(const std::filesystem::path& root, pid_t pid);
// root/PID/cmdline split at zero bytes, empty strings skipped; the program name first.
std::vector<std::string> args_of(const std::filesystem::path& root, pid_t pid);
// True when root/PID/cgroup puts the process in an "init.scope": the system's or a user's service
// manager, which adopts the processes whose parents exited.
bool service_manager(const std::filesystem::path& root, pid_t pid);

// Clock ticks since boot now, on the clock that the start times use.
uint64_t boot_ticks_now();

}  // namespace base::proc
