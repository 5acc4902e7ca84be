// Picking free names, creating folders and ".part" files, and moving finished files into place.
#include "fx_save_fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fx_names.h"

namespace zn::fx {
namespace {

// Gets a save's files onto disk in two stages: a name is claimed by creating a folder or a ".part"
// file exclusively, and a finished ".part" is later moved to its final name without replacing
// anything. claim_file and place_file both step through numbered variants, because a name that was
// free at the claim can be taken by the time of the move. The loops tell a taken name from a real
// failure by errno being EEXIST, so the helpers must leave errno intact.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as taken. So does a path that
    // cannot be examined: only ENOENT means free.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string candidate(std::string_view name, int n, bool folder) {
    return n == 1 ? std::string(name) : numbered_name(name, n, folder);
}

}  // namespace

int split_destination(std::string_view path, std::string* folder, std::string* name) {
    while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
    size_t sep = std::string_view::npos;
    for (size_t i = path.size(); i-- > 0;) {
        if (is_separator(path[i])) {
            sep = i;
            break;
        }
    }
    // "/a/b/" has been trimmed to "/a/b", so sep is 2, the name "b" and the folder "/a". A lone
    // "/" survives the trimming but leaves no name.
    if (sep == std::string_view::npos || sep + 1 == path.size()) return -22;
    *name = std::string(path.substr(sep + 1));
    *folder = sep == 0 ? std::string(path.substr(0, 1)) : std::string(path.substr(0, sep));
    return 0;
}

std::string numbered_name(std::string_view name, int n, bool folder) {
    size_t dot = folder ? std::string_view::npos : name.rfind('.');
    if (dot == 0) dot = std::string_view::npos;  // ".profile": a hidden name, not an extension
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    std::string out(stem);
    out += ' ';
    out += std::to_string(n);
    out += ext;
    return out;
}

int claim_folder(const std::string& dir, std::string_view name, std::string* path) {
    for (int n = 1; n <= kMaxVariant; ++n) {
        std::string p = join(dir, candidate(name, n, true));
        if (::mkdir(p.c_str(), 0777) == 0) {
            *path = std::move(p);
            return 0;
        }
        if (errno != EEXIST) return -23;  // no later candidate can fare better
    }
    return -23;
}

int claim_file(const std::string& dir, std::string_view name, std::string* path, int* fd) {
    for (int n = 1; n <= kMaxVariant; ++n) {
        std::string p = join(dir, candidate(name, n, false));
        // This looks at the final name, while create_part guards only the ".part" name. It
        // reserves nothing: place_file copes with a name that appears later.
        if (exists(p)) continue;
        const int f = create_part(p);
        if (f >= 0) {
            *path = std::move(p);
            *fd = f;
            return 0;
        }
        // EEXIST here means the ".part" name is in use although the final name is free, so the
        // next number is tried.
        if (errno != EEXIST) return -23;
    }
    return -23;
}

int make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    struct stat st;
    // lstat reports a link as a link, so even one that leads to a folder fails the S_ISDIR test.
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return -23;
}

int create_part(const std::string& path) {
    int fd;
    do {
        // O_EXCL makes the open fail with EEXIST on an existing name instead of opening that file,
        // which is what claim_file relies on to move on.
        fd = ::open(part_path(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int write_all(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, since retrying it could loop forever; a short
        // write just advances p and goes round again.
        if (n <= 0) return -23;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

bool set_mtime(int fd, uint64_t mtime_ms) {
    // The first entry is the access time, the second the modification time: 1500 ms becomes 1 s
    // and 500,000,000 ns.
    const timespec ts[2] = {{0, UTIME_OMIT},
                            {static_cast<time_t>(mtime_ms / 1000),
                             static_cast<long>(mtime_ms % 1000) * 1'000'000}};
    return ::futimens(fd, ts) == 0;
}

int rename_noreplace_syscall(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int move_noreplace(RenameFn raw, const char* from, const char* to) {
    if (raw(from, to) == 0) return 0;
    // Only these codes lead to the link. Others, EEXIST among them, return with errno untouched
    // for place_file to read.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // A file system without the no-replace rename: a hard link refuses a taken name as well.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

int place_file(RenameFn raw, const std::string& part, const std::string& path, std::string* placed) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string_view base =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    for (int n = 1; n <= kMaxVariant; ++n) {
        // Numbers are added to the name already claimed: if "/d/a 2.txt" is taken by now, the next
        // try is "/d/a 2 2.txt". dir keeps its trailing slash, so plain concatenation is enough.
        std::string p = n == 1 ? path : dir + numbered_name(base, n, false);
        if (move_noreplace(raw, part.c_str(), p.c_str()) == 0) {
            *placed = std::move(p);
            return 0;
        }
        if (errno != EEXIST) return -23;
    }
    return -23;
}

}  // namespace zn::fx
