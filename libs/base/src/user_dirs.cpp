// This user's private folders.
#include "base/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace base {
namespace {

constexpr const char* kHomeFallback = ".halvane-runtime";

bool owned_0700(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

std::optional<std::string> user_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
        !pw.pw_dir || pw.pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::string(pw.pw_dir);
}

bool private_dir(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        (void)::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return owned_0700(path);
}

std::optional<std::string> runtime_dir() {
    const std::string runtime = "/run/user/" + std::to_string(::getuid());
    if (owned_0700(runtime)) return runtime;
    auto h = user_home();
    if (!h) return std::nullopt;
    std::string own = (*h == "/" ? std::string() : *h) + "/" + kHomeFallback;
    if (!private_dir(own)) return std::nullopt;
    return own;
}

}  // namespace base
