// The download mark: an extended attribute on the folder and everything below it, set without
// following links. A link anywhere in the tree fails the marking.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "mcp/files/transfers.h"

namespace mcp::files {
namespace {

constexpr const char* kAttribute = "user.halvane.quarantine";

std::optional<MarkError> system_error(int err) {
    const std::error_code code(err, std::generic_category());
    return MarkError{code, code.message()};
}

// Marks one entry; `folder` tells whether to walk into it.
std::optional<MarkError> mark_one(const fs::path& path, const std::string& value, bool* folder) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return MarkError{{}, "invalid download path"};
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return system_error(errno);
    if (S_ISLNK(st.st_mode)) return MarkError{{}, "download path became a symbolic link"};
    if (::lsetxattr(native.c_str(), kAttribute, value.data(), value.size(), 0) != 0)
        return system_error(errno);
    *folder = S_ISDIR(st.st_mode);
    return std::nullopt;
}

}  // namespace

std::string quarantine_value(int64_t unix_s) {
    return fmt::format("0081;{:x};Halvane;", unix_s < 0 ? 0 : unix_s);
}

std::optional<MarkError> quarantine(const fs::path& path) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string value =
        quarantine_value(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    // Depth first, each folder before its contents, in listing order; no recursion, so a deep
    // tree cannot run the stack out.
    std::vector<std::vector<fs::path>> stack{{path}};
    while (!stack.empty()) {
        if (stack.back().empty()) {
            stack.pop_back();
            continue;
        }
        const fs::path next = std::move(stack.back().back());
        stack.back().pop_back();
        bool folder = false;
        if (auto failure = mark_one(next, value, &folder)) return failure;
        if (!folder) continue;
        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(next, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        if (ec) return MarkError{ec, ec.message()};
        std::reverse(entries.begin(), entries.end());  // taken from the back
        stack.push_back(std::move(entries));
    }
    return std::nullopt;
}

}  // namespace mcp::files
