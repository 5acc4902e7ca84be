#pragma once
// Paths of the build's programs and of the source tree as the tests see them: the build names them
// relative to the test executable, so that no compile command depends on the checkout's folder.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace itest {

// `relative` resolved against the folder of the running executable; the text lives as long as the
// process.
inline const char* build_path(const char* relative) {
    static std::mutex mutex;
    static std::map<std::string, std::string> paths;
    std::lock_guard lock(mutex);
    auto [it, added] = paths.try_emplace(relative);
    if (added) {
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string dir(exe, n > 0 ? static_cast<size_t>(n) : 0);
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
        // Lexically normal, as the kernel names a running program (/proc/PID/exe).
        it->second = *relative ? (std::filesystem::path(dir) / relative).lexically_normal().string() : dir;
    }
    return it->second.c_str();
}

}  // namespace itest
