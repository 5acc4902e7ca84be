/*
 * Creates and deletes one guest folder directly below a root, reaching it by name from an open
 * descriptor of that root. Both entry points check the 64-character name first, so it can hold no
 * slash or dot that leads elsewhere. remove then empties the tree depth first and deletes the
 * folder itself last, taking whatever is already gone as done, while create refuses a folder that
 * is already there. No state is kept between calls.
 */
#include "engine/assistance/owned_directory.h"

#include "engine/native/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace engine::assistance::owned_directory {
namespace {

const std::string kFailed = "assistance-key-cleanup-failed";
// O_NOFOLLOW fails the open when the last path component is a link, O_DIRECTORY when it is not a
// directory. Entries are opened by bare name below a held descriptor, so there the last component
// is the whole path.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    // Two copies would close the same descriptor number twice, the second time perhaps after it
    // was reused.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The names inside an open directory, "." and ".." left out; none on a read error.
std::optional<std::vector<std::string>> names_in(int dir) {
    // closedir also closes the descriptor under the stream, so the stream gets a duplicate and dir
    // stays usable for the caller.
    const int copy = ::dup(dir);
    if (copy < 0) return std::nullopt;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared first and read before closedir can change it.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const bool failed = errno != 0;
    ::closedir(stream);
    if (failed) return std::nullopt;
    return names;
}

// Empties the directory open as dir; links are removed as links.
bool empty_out(int dir, int depth) {
    // Each level holds a descriptor open, so the depth is bounded: the guest folder is depth 0,
    // and a directory at depth 257 fails the removal.
    if (depth > 256) return false;
    // The names are collected before anything is deleted, so deletions cannot disturb the listing.
    const auto names = names_in(dir);
    if (!names) return false;
    for (const std::string& name : *names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            const Fd inner(::openat(dir, name.c_str(), kDirFlags));
            if (inner.get() < 0 || !empty_out(inner.get(), depth + 1)) return false;
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
        } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool valid_local_name(std::string_view name) {
    if (name.size() != 64) return false;
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::string> remove(const std::string& root, const std::string& folder,
                                  std::string_view local_name) {
    if (!valid_local_name(local_name) || root.empty()) return kFailed;
    // The paths are compared component by component, without touching the disk: root /a/b accepts
    // /a/b/{name} and refuses /a/c/{name}.
    if (std::filesystem::path(folder) != std::filesystem::path(root) / std::string(local_name))
        return kFailed;
    const Fd root_fd(::openat(AT_FDCWD, root.c_str(), kDirFlags));
    if (root_fd.get() < 0) return errno == ENOENT ? std::nullopt : std::optional(kFailed);
    const std::string name(local_name);
    struct stat st {};
    if (::fstatat(root_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(kFailed);
    if (!S_ISDIR(st.st_mode)) return kFailed;
    // Opened without following: a link swapped in after the check fails here.
    const Fd guest(::openat(root_fd.get(), name.c_str(), kDirFlags));
    if (guest.get() < 0) return errno == ENOENT ? std::nullopt : std::optional(kFailed);
    if (!empty_out(guest.get(), 0)) return kFailed;
    if (::unlinkat(root_fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return kFailed;
    return std::nullopt;
}

std::optional<std::string> create(const std::string& root, std::string_view local_name,
                                  std::string& folder) {
    if (!valid_local_name(local_name) || root.empty()) return kFailed;
    const std::string parent = std::filesystem::path(root).parent_path().string();
    if (!parent.empty() && !make_folders(parent)) return kFailed;
    // An existing root is fine here; the open below then refuses it if it is a link or a file.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return kFailed;
    const Fd root_fd(::openat(AT_FDCWD, root.c_str(), kDirFlags));
    if (root_fd.get() < 0) return kFailed;
    const std::string name(local_name);
    // A fresh folder only: one already there may have been prepared by someone else.
    if (::mkdirat(root_fd.get(), name.c_str(), 0700) != 0) return kFailed;
    const Fd guest(::openat(root_fd.get(), name.c_str(), kDirFlags));
    // The umask may have taken bits from the mode given to mkdirat, so the exact mode is set on
    // the open descriptor.
    if (guest.get() < 0 || ::fchmod(guest.get(), 0700) != 0) return kFailed;
    folder = (std::filesystem::path(root) / name).string();
    return std::nullopt;
}

}  // namespace engine::assistance::owned_directory
