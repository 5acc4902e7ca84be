// The agent opener: one openat per component, each relative to the folder opened before it, so
// that no link swapped in between two checks is ever followed.
#include "fx_agent_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace zn::fx {
namespace {

// Drops trailing separators, keeping a lone "/".
std::string_view trim(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// The components of an absolute path ("/" has none); an empty one marks two separators in a row.
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    if (p == "/") return out;
    size_t start = 1;
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            out.push_back(p.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool inside(std::string_view path, std::string_view root) {
    if (path.substr(0, root.size()) != root) return false;
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

int open_at(int dir, const std::string& name, bool folder) {
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (folder) flags |= O_DIRECTORY;
    int fd;
    do fd = ::openat(dir, name.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool folder_or_file(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

}  // namespace

int agent_open(const char* path_in, const char* root_in) {
    if (path_in == nullptr || root_in == nullptr || path_in[0] != '/' || root_in[0] != '/') return -1;
    const std::string_view path = trim(path_in);
    const std::string_view root = trim(root_in);
    if (!inside(path, root)) return -1;
    const std::vector<std::string_view> parts = components(path);
    const size_t root_parts = components(root).size();
    // Hidden names count from the root's own last component on.
    const size_t boundary = root_parts > 0 ? root_parts - 1 : 0;

    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        int next = -1;
        if (!part.empty() && part != "." && part != ".." && !(i >= boundary && part[0] == '.')) {
            next = open_at(fd, std::string(part), i + 1 < parts.size());
        }
        ::close(fd);
        fd = next;
    }
    if (fd >= 0 && !folder_or_file(fd)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace zn::fx
