#include "mcp/names.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/atomic_file.h"

namespace mcp::names {
namespace {

bool owned_0700(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700;
}

std::optional<std::string> home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir ||
        pw.pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::string(pw.pw_dir);
}

std::optional<std::string> join(std::string_view file) {
    auto dir = temp_dir();
    if (!dir) return std::nullopt;
    return *dir + "/" + std::string(file);
}

}  // namespace

bool private_dir(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        (void)::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return owned_0700(path);
}

std::optional<std::string> temp_dir() {
    const std::string runtime = "/run/user/" + std::to_string(::getuid());
    if (owned_0700(runtime)) return runtime;
    auto h = home();
    if (!h) return std::nullopt;
    std::string own = (*h == "/" ? std::string() : *h) + "/" + std::string(kHomeFallback);
    if (!private_dir(own)) return std::nullopt;
    return own;
}

std::optional<std::string> address() { return join(kSocketFile); }

std::optional<std::string> run_marker() { return join(kMarkerFile); }

void write_run_marker() {
    auto path = run_marker();
    if (!path) return;
    (void)base::write_file_atomic(*path, std::to_string(::getpid()), nullptr);
}

}  // namespace mcp::names
