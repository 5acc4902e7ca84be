#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace base {
namespace {

bool fail(std::string* error, const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A synced temporary file beside path holding contents, with permissions `mode`; its name, or
// false with nothing left.
bool write_temporary(const std::string& path, std::string_view contents, std::vector<char>& name,
                     std::string* error, mode_t mode = 0600) {
    std::string tmpl = path + ".XXXXXX";
    name.assign(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());  // mkstemp creates the file 0600
    if (fd < 0) return fail(error, "cannot create a temporary file");
    // Owner-only while the contents go in; the replaced file's bits only once they are whole.
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, contents) &&
                         ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    if (::close(fd) != 0 || !written) {
        errno = written ? errno : saved;
        const int e = errno;
        ::unlink(name.data());
        errno = e;
        return fail(error, "cannot write the temporary file");
    }
    return true;
}

bool sync_folder(const std::string& path, std::string* error) {
    const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(error, "cannot open the folder to sync it");
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced || fail(error, "cannot sync the folder");
}

// The file a write to path lands in: path itself, or where its chain of symbolic links ends
// (a link's relative target counts from the link's folder). Renaming over the link itself would
// replace the link with a plain file.
bool final_target(const std::string& path, std::string& target, std::string* error) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::vector<char> buf(4096);
        const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) return true;  // not a link, or nothing there
            return fail(error, "cannot read the file's link");
        }
        if (static_cast<size_t>(n) >= buf.size()) {
            errno = ENAMETOOLONG;
            return fail(error, "cannot read the file's link");
        }
        const std::string link(buf.data(), static_cast<size_t>(n));
        target = link.front() == '/' ? link : folder_of(target) + "/" + link;
    }
    errno = ELOOP;
    return fail(error, "cannot follow the file's links");
}

// The permission bits the replacement gets: those of the file it replaces, owner-only for a new
// one. Set-id and sticky bits are not carried over.
mode_t replacement_mode(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    return 0600;
}

}  // namespace

bool write_file_atomic(const std::string& given, std::string_view contents, std::string* error,
                       Keep keep) {
    std::string path = given;
    if (keep == Keep::mode_and_links && !final_target(given, path, error)) return false;
    const mode_t mode = keep == Keep::mode_and_links ? replacement_mode(path) : 0600;
    std::vector<char> name;
    if (!write_temporary(path, contents, name, error, mode)) return false;
    if (::rename(name.data(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(name.data());
        errno = e;
        return fail(error, "cannot rename the temporary file");
    }
    return sync_folder(path, error);
}

bool write_file_new(const std::string& path, std::string_view contents, std::string* error,
                    bool* exists) {
    if (exists) *exists = false;
    std::vector<char> name;
    if (!write_temporary(path, contents, name, error)) return false;
    const int linked = ::link(name.data(), path.c_str());
    const int e = errno;
    ::unlink(name.data());
    if (linked != 0) {
        if (exists) *exists = e == EEXIST;
        errno = e;
        return fail(error, "cannot create the file");
    }
    return sync_folder(path, error);
}

}  // namespace base
