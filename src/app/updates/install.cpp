// Unpacking an update with libarchive, then two renames.
#include "app/updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace updates {
namespace {

namespace fs = std::filesystem;
using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The new folder, removed unless kept.
struct Sibling {
    // Empty means there is nothing to remove. install_archive changes it when the folder is
    // renamed, so that the cleanup follows the folder.
    std::string path;
    bool keep = false;
    ~Sibling() {
        std::error_code ec;
        if (!keep && !path.empty()) fs::remove_all(path, ec);
    }
};

// A relative name without ".." parts: it stays inside the folder it is unpacked into.
bool inside_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // Compares whole parts: "a/../b" loses "a/" and is then refused at "..", while "a..b/c"
    // passes.
    while (!name.empty()) {
        const auto slash = name.find('/');
        if (name.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

// Copies the entries one by one from memory to the disk. On an error, what was already written
// stays in `into`; the caller's Sibling removes it.
std::optional<std::string> unpack(std::span<const uint8_t> bytes, const std::string& into) {
    Reader in(archive_read_new(), &archive_read_free);
    Writer out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out) return "the archive cannot be read";
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Entries land under the absolute path of the new folder, which libarchive's refusal of
    // absolute paths would refuse too: names are checked before the folder is put in front
    // (inside_name), and the dot-dot and link checks still apply to the whole path.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return "the archive cannot be read";
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return "the archive is damaged";
        const mode_t type = archive_entry_filetype(entry);
        // Links, devices, pipes and sockets have no place in an application folder: the whole
        // archive is refused rather than installed without them.
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
            return "the archive holds an entry that is not a file or a folder";
        const char* name = archive_entry_pathname(entry);
        if (!name || !inside_name(name)) return "the archive holds an entry outside its folder";
        // Keeps only the read, write and execute bits: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        // The joined path is a complete string of its own before the entry's name, which `name`
        // points to, is replaced.
        archive_entry_set_pathname(entry, (into + "/" + name).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return std::string("the archive cannot be unpacked: ") + archive_error_string(out.get());
        if (type == AE_IFREG) {
            const void* block;
            size_t size;
            la_int64_t offset;
            int r;
            // Each block is written at its own offset, so gaps in a sparse file stay in their
            // places.
            while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return "the archive cannot be unpacked";
            if (r != ARCHIVE_EOF) return "the archive is damaged";
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return "the archive cannot be unpacked";
    }
    // Closing applies the folder times and permissions that libarchive puts off until the contents
    // are written, so it can still fail and must be checked.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return "the archive cannot be unpacked";
    return std::nullopt;
}

// Flushes the whole file system that holds the folder, which covers the unpacked files without
// opening each of them.
bool synced(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<std::string> install_archive(const std::string& root, const std::string& version,
                                           std::span<const uint8_t> archive) {
    // The version becomes a single path part. Refusing a leading dot keeps out "." and ".." as
    // well as names like those of the temporary folders.
    if (version.empty() || version.find('/') != std::string::npos || version.front() == '.')
        return "the version cannot name a folder";
    const std::string versions = root + "/versions";
    std::error_code ec;
    fs::create_directories(versions, ec);
    if (ec) return "the versions folder cannot be made: " + ec.message();
    // The folder is made inside versions so that the later rename stays within one directory.
    // mkdtemp fills in the six X characters in place, hence the writable string.
    std::string tmpl = versions + "/.incoming-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return "the new version's folder cannot be made";
    // From here each early return removes the folder through the destructor, until keep is set.
    Sibling sibling{tmpl};
    if (auto error = unpack(archive, sibling.path)) return error;
    struct stat st {};
    if (::lstat((sibling.path + "/" + std::string(kProgram)).c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return "the archive has no bin/brellix-desktop";
    // The contents must be on the disk before the renames: otherwise a power cut could leave
    // current naming a folder with incomplete files.
    if (!synced(sibling.path)) return "the new version cannot be written to the disk";
    const std::string target = versions + "/" + version;
    // rename replaces an existing folder only when it is empty, so a version that is already
    // installed makes this fail and stays as it is.
    if (::rename(sibling.path.c_str(), target.c_str()) != 0)
        return "the new version cannot be put in place";
    sibling.path = target;  // a failure from here removes the renamed folder
    // symlink does not replace an existing name, so the link is first made under a name of its
    // own, after removing one left by an interrupted run.
    const std::string link = root + "/.current-" + version;
    ::unlink(link.c_str());
    // The link's text is relative to root: for version 1.2.0 it is "versions/1.2.0", which still
    // resolves if root is moved.
    if (::symlink(("versions/" + version).c_str(), link.c_str()) != 0)
        return "the current version cannot be switched";
    // rename replaces current in one step, so a reader finds the old link or the new one, without
    // a moment when there is none.
    if (::rename(link.c_str(), (root + "/current").c_str()) != 0) {
        ::unlink(link.c_str());
        return "the current version cannot be switched";
    }
    // current now names this folder, so the destructor must leave it.
    sibling.keep = true;
    synced(root);
    return std::nullopt;
}

}  // namespace updates
