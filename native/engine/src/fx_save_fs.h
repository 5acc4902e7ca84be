#pragma once
// The file-system side of saves: where a save writes, how it picks a free name, and how a finished
// file reaches its name. Nothing here ever replaces or writes through an existing name: folders
// and ".part" files are created exclusively, and the final move refuses a name that is taken.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zn::fx {

constexpr int kMaxVariant = 9999;  // "name 2" .. "name 9999"

// Splits a destination path of zn_fx_save_one into its folder and file name: trailing '/' and
// backslash characters are dropped (one character always stays), the name is what follows the
// last separator and the folder what precedes it ("/" for a lone leading one). 0, or -22 when
// the path has no separator or the name comes out empty.
int split_destination(std::string_view path, std::string* folder, std::string* name);

// The n-th variant of a name: "<stem> <n><extension>". The extension is the text from the last
// '.', except for folders and for names whose last '.' is their first character ("archive.tar.gz"
// -> "archive.tar 2.gz", ".profile" -> ".profile 2", folder "a.b" -> "a.b 2").
std::string numbered_name(std::string_view name, int n, bool folder);

// Creates the first free folder among name, "name 2" .. "name 9999" in dir (mode 0777). 0 with
// *path set, or -23 when none can be made.
int claim_folder(const std::string& dir, std::string_view name, std::string* path);
// Takes the first candidate among name, "name 2" .. in dir under which nothing exists and whose
// "<candidate>.part" can be created exclusively. 0 with *path (the final path, without ".part")
// and *fd (the open ".part"), or -23.
int claim_file(const std::string& dir, std::string_view name, std::string* path, int* fd);

// A folder below a claimed one: created (0777), or accepted when a folder (not a link) is already
// there. 0 or -23.
int make_folder(const std::string& path);
// Creates "<path>.part" exclusively (write-only, close-on-exec, 0666). The descriptor, or -1.
int create_part(const std::string& path);
inline std::string part_path(const std::string& path) { return path + ".part"; }

// Writes every byte (EINTR retried). 0, or -23 when a write fails or writes nothing.
int write_all(int fd, const void* data, size_t len);
// Sets the modification time (ms since 1970) and leaves the access time alone.
bool set_mtime(int fd, uint64_t mtime_ms);

// Moves from -> to without ever replacing to: 0, or -1 with errno (EEXIST when to is taken).
using RenameFn = int (*)(const char* from, const char* to);
// renameat2(RENAME_NOREPLACE): the raw call saves use; tests put a stand-in in its place.
int rename_noreplace_syscall(const char* from, const char* to);
// raw, and where the file system does not know it (EINVAL, ENOSYS, EOPNOTSUPP) link() then
// unlink(): never a plain rename, which would replace a name taken meanwhile.
int move_noreplace(RenameFn raw, const char* from, const char* to);

// Moves a finished ".part" to path, or when that name is taken meanwhile to "name 2" ..
// "name 9999" in the same folder. 0 with *placed set, or -23 (the ".part" stays).
int place_file(RenameFn raw, const std::string& part, const std::string& path, std::string* placed);

}  // namespace zn::fx
