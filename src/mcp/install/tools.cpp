// Finding and running the clients' own command-line tools.
#include <fmt/format.h>

#include <algorithm>

#include "mcp/install/install.h"
#include "mcp/install/process.h"
#include "mcp/utf8.h"

namespace mcp::install {
namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// Links are followed, so a link to a regular file counts.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

// The last line with anything on it: a profile may print a banner before the answer.
std::string last_line(const std::string& out) {
    std::string_view rest(out);
    std::string found;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto line = trimmed(rest.substr(0, nl));
        // Blank lines never replace an earlier find: "banner\n/usr/bin/x\n\n" gives "/usr/bin/x".
        if (!line.empty()) found = line;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return found;
}

bool plain_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

// The folders of env.dirs are tried in order and the first regular file wins. Only when none has
// the tool is the user's shell asked, which costs a process start of up to env.shell_limit.
std::optional<fs::path> find_cli(const Env& env, const std::string& name) {
    for (const auto& dir : env.dirs)
        if (regular_file(dir / name)) return dir / name;
    // Only our own fixed tool names reach the shell's command line.
    if (!plain_name(name) || env.shell.empty()) return std::nullopt;
    // "-l" makes it a login shell, so the user's profile can extend the search path first. The
    // name is joined in unquoted, so this line depends on the plain_name check above.
    const Ran ran = run_process(env.shell.string(), {"-lc", "command -v " + name}, env.shell_limit);
    if (!ran.start_error.empty() || ran.timed_out) return std::nullopt;
    const fs::path located = last_line(lossy_utf8(ran.out));
    // "command -v" prints a bare name or a definition for builtins, aliases and functions;
    // requiring an absolute path to a regular file drops those answers.
    if (located.is_absolute() && regular_file(located)) return located;
    return std::nullopt;
}

// Nothing returned means the tool ran and succeeded; a string is the error text, in most cases
// ending with the hint for doing it by hand.
std::optional<std::string> run(const Env& env, const std::string& name,
                               const std::vector<std::string>& args, const std::string& hint) {
    const auto tool = find_cli(env, name);
    if (!tool) return fmt::format("`{}` was not found on this computer. In a terminal: {}", name, hint);
    const Ran ran = run_process(tool->string(), args, env.tool_limit);
    if (!ran.start_error.empty()) return ran.start_error;
    if (ran.timed_out)
        return fmt::format("`{}` did not finish within {} s. In a terminal: {}", name,
                           std::chrono::duration_cast<std::chrono::seconds>(env.tool_limit).count(),
                           hint);
    if (!ran.succeeded) return fmt::format("{}\nIn a terminal: {}", trimmed(lossy_utf8(ran.err)), hint);
    return std::nullopt;
}

}  // namespace mcp::install
