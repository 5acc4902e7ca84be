// The installer's environment.
#include "mcp/install/env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mcp {
namespace install {
namespace {

// Works out the program path, folders and shell the installer uses. install_bin and install_env
// both read the /proc/self/exe link and pass its text through host_bridge, which refuses a
// replaced file and prefers the path through "current". install_env then gives that path, with the
// home and configuration folders, to env_for. Nothing is kept between calls, and failures come
// back as a Fault.
constexpr std::string_view kDeleted = " (deleted)";

// Device and inode are compared after links are followed, so two paths to one file match; a path
// that stat fails on gives false.
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The user's login shell, when it is there; the plain shell otherwise.
fs::path login_shell() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) {
        const fs::path shell = pw->pw_shell;
        // The password entry may name a shell that was since removed, so it must also be
        // executable now.
        if (shell.is_absolute() && ::access(shell.c_str(), X_OK) == 0) return shell;
    }
    return "/bin/sh";
}

}  // namespace

Outcome<fs::path> host_bridge(const std::string& exe) {
    // Linux adds this ending to the link once the running file is unlinked. The size test keeps
    // the subtraction from wrapping on shorter paths.
    if (exe.size() >= kDeleted.size() &&
        exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return Fault{"Halvane was updated; restart it"};
    const fs::path path = exe;
    // root/versions/<version>/bin/<program>: root/current/bin/<program> follows updates.
    const fs::path bin = path.parent_path(), version = bin.parent_path(), versions = version.parent_path();
    if (bin.filename() == "bin" && versions.filename() == "versions") {
        // For example, /opt/x/versions/1.2/bin/prog gives /opt/x/current/bin/prog.
        const fs::path through = versions.parent_path() / "current" / "bin" / path.filename();
        // When "current" is missing or leads to another version, the versioned path is returned
        // instead.
        if (same_file(through, path)) return through;
    }
    return path;
}

Env env_for(const fs::path& home, const fs::path& config, const fs::path& bin) {
    Env env;
    env.home = home;
    env.config = config;
    env.bin = bin;
    // Two levels up from the program: /usr/bin/prog gives /usr/share/halvane/agent-kit.
    env.kit = bin.parent_path().parent_path() / "share" / "halvane" / "agent-kit";
    for (const char* sub : {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin", ".volta/bin"})
        env.dirs.push_back(home / sub);
    for (const char* dir : {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin"})
        env.dirs.emplace_back(dir);
    env.shell = login_shell();
    return env;
}

}  // namespace install

install::Outcome<install::fs::path> install_bin() {
    std::error_code ec;
    const install::fs::path exe = install::fs::read_symlink("/proc/self/exe", ec);
    if (ec) return install::Fault{ec.message()};
    return install::host_bridge(exe.string());
}

install::Outcome<install::Env> install_env() {
    using namespace install;
    fs::path home;
    // An unset, empty or relative HOME falls through to the password database.
    if (const char* h = std::getenv("HOME"); h && *h == '/')
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        home = pw->pw_dir;
    else
        return Fault{"unknown path"};
    fs::path config = home / ".config";
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') config = x;
    std::error_code ec;
    // The raw target is needed besides the host_bridge result, because the kit path is built from
    // it.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Fault{ec.message()};
    auto bin = host_bridge(exe.string());
    if (auto* fault = std::get_if<Fault>(&bin)) return *fault;
    // The kit sits beside the file that runs, wherever the clients are told to start it from.
    Env env = env_for(home, config, std::get<fs::path>(bin));
    env.kit = exe.parent_path().parent_path() / "share" / "halvane" / "agent-kit";
    return env;
}

}  // namespace mcp
