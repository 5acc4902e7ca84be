/*
 * Names the program behind a connected local socket by following process parentage. The kernel
 * supplies the peer's process id, `walk` checks that process and its parent, and `agent_above`
 * climbs on from the parent in search of a known agent. Since a process id can be handed out
 * again, each process read is tied to its start time, and a parent must not be younger than its
 * child. A failed check on the bridge or its parent refuses the whole result, while a failure
 * higher up only leaves the agent empty.
 */
#include "mcp/peer.h"

#include <sys/socket.h>

#include <cerrno>

#include "mcp/known.h"
#include "mcp/peer/linux.h"

namespace mcp::peer {
namespace {

namespace fs = std::filesystem;
using platform::ProcStat;

constexpr int kMaxSteps = 11;

Found refused() {
    return {std::make_error_code(std::errc::no_such_process), {}};
}

bool interpreter(const std::string& command) {
    for (const char* name : {"node", "bun", "deno", "sh", "bash", "dash", "zsh"}) {
        if (command == name) return true;
    }
    // A prefix test, so that versioned names such as "python3.11" match too; the other names must
    // match exactly.
    return command.starts_with("python");
}

// The canonical path of the script an interpreter runs: its first operand (after a "run" word for
// bun and deno), when that names a regular file, relative paths taken from the working folder.
std::optional<std::string> script_of(const std::string& command,
                                     const std::vector<std::string>& args,
                                     const std::optional<std::string>& cwd) {
    // Index 0 is the program itself. For "bun run --hot app.js" the scan passes "run", then
    // "--hot", and settles on "app.js".
    std::size_t i = 1;
    while (i < args.size() && args[i].starts_with("-")) ++i;
    if (i < args.size() && args[i] == "run" && (command == "bun" || command == "deno")) {
        ++i;
        while (i < args.size() && args[i].starts_with("-")) ++i;
    }
    if (i >= args.size()) return std::nullopt;
    fs::path script(args[i]);
    if (script.is_relative()) {
        if (!cwd) return std::nullopt;
        script = fs::path(*cwd) / script;
    }
    std::error_code ec;
    // Resolves symbolic links and fails when the file does not exist, so one script reached by two
    // links gives one path.
    const fs::path real = fs::canonical(script, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    return real.string();
}

// One process's path and arguments, trusted only when it is the same process before and after.
struct Seen {
    std::string path;
    std::vector<std::string> args;
};
std::optional<Seen> look(const fs::path& root, pid_t pid, const ProcStat& before) {
    Seen seen{platform::path_of(root, pid), platform::args_of(root, pid)};
    // The second stat closes the bracket opened by `before`: a different start time means the id
    // changed hands while path and arguments were being read.
    const auto after = platform::stat_of(root, pid);
    if (!after || after->start != before.start) return std::nullopt;
    return seen;
}

std::optional<std::string> agent_above(const fs::path& root, ProcStat st, Seen seen) {
    for (int steps = 0;;) {
        if (auto agent = known::agent_of(seen.path, seen.args)) return std::string(*agent);
        const pid_t up = st.ppid;
        if (up < 2 || ++steps > kMaxSteps) return std::nullopt;
        const auto up_st = platform::stat_of(root, up);
        // Equal start times pass, because two processes can start within the same clock tick.
        if (!up_st || up_st->start > st.start) return std::nullopt;
        const auto up_seen = look(root, up, *up_st);
        if (!up_seen) return std::nullopt;
        st = *up_st;
        seen = *up_seen;
    }
}

}  // namespace

std::error_code cred_of(int socket_fd, Cred& out) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return {errno, std::generic_category()};
    }
    out = {cred.pid, cred.uid};
    return {};
}

Found walk(const fs::path& root, pid_t bridge, uint64_t not_after) {
    const auto b = platform::stat_of(root, bridge);
    if (!b || b->start > not_after) return refused();
    const pid_t parent = b->ppid;
    if (parent < 2 || platform::service_manager(root, parent)) return refused();
    const auto p = platform::stat_of(root, parent);
    if (!p || p->start > b->start) return refused();
    // Read between the parent's stat and the second stat inside `look`, so the same start-time
    // check covers the folder. Moving it below `look` would lose that.
    auto cwd = platform::cwd_of(root, parent);
    const auto seen = look(root, parent, *p);
    if (!seen) return refused();
    Found found{{}, {seen->path, cwd, agent_above(root, *p, *seen)}};
    const std::string command = known::command_of(seen->path);
    if (interpreter(command)) {
        // Gives, for example, "/usr/bin/node /srv/app.js"; when no script can be determined the
        // path stays that of the interpreter alone.
        if (auto script = script_of(command, seen->args, cwd)) found.facts.path += " " + *script;
    }
    return found;
}

Found of(int socket_fd, uint64_t accepted_at) {
    Cred cred;
    if (std::error_code ec = cred_of(socket_fd, cred)) return {ec, {}};
    return walk("/proc", cred.pid, accepted_at);
}

Found of(int socket_fd) {
    return of(socket_fd, platform::boot_ticks_now());
}

}  // namespace mcp::peer
