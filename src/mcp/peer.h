#pragma once
// Which program is behind a bridge connection: the process that started the bridge (its parent),
// that process's working folder, and the first well-known AI agent among the parent and its
// ancestors. Read-only, stateless, lock-free.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace mcp::peer {

struct PeerFacts {
    // The parent's executable path; for a script interpreter (node, bun, deno, python, sh, bash,
    // dash, zsh) followed by a blank and the canonical path of the script it runs, so that
    // approving one script does not approve every script of that interpreter.
    std::string path;
    std::optional<std::string> cwd;
    std::optional<std::string> agent;
};

// The facts, or why the connection's peer cannot be trusted (then `facts` is empty).
struct Found {
    std::error_code error;
    PeerFacts facts;
};

// The peer's process and user ids as the kernel recorded them at connect time.
struct Cred {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::error_code cred_of(int socket_fd, Cred& out);

// Walks up from `bridge` in the proc file system at `proc_root`. Refuses (ESRCH) when the bridge
// started after `not_after` (clock ticks after boot: its pid was reused after the connection),
// when its parent is pid 0 or 1 or a service manager (the real parent exited and the bridge was
// adopted), or when a process read started after its child (a reused pid). At most 12 processes
// are examined for an agent: the parent and 11 ancestors.
Found walk(const std::filesystem::path& proc_root, pid_t bridge, uint64_t not_after);

// cred_of, then walk over "/proc". `accepted_at` bounds the bridge's start time: take
// platform::boot_ticks_now() right after accepting, so that a pid reused while the connection
// waited is not trusted. Without it the bound is the time of the call.
Found of(int socket_fd, uint64_t accepted_at);
Found of(int socket_fd);

}  // namespace mcp::peer
