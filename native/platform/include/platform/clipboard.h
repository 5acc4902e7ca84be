#pragma once
// The clipboard facility: one selection of the desktop (the clipboard, a test selection or the
// drag selection), its change count, asynchronous reads and the writes the clipboard bridge makes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A copied file or folder, as the clipboard named it (local paths only).
struct ClipFile {
    std::string path;
    bool folder = false;
    uint64_t size = 0;  // 0 for folders
};

// A copied picture: its bytes as the clipboard gave them, and whether they are PNG already.
struct ClipPicture {
    std::vector<uint8_t> bytes;
    bool png = true;
};

// What one read found.
struct ClipContents {
    // A password manager's (or otherwise concealed) copy: nothing of it may leave this computer.
    bool concealed = false;
    std::optional<std::string> text;  // UTF-8
    std::vector<ClipFile> files;
    // Looked for only when asked and no files were copied.
    std::optional<ClipPicture> picture;
};

// Gives a promised picture's PNG bytes when somebody pastes it; empty when they did not come.
// Runs on the main thread and may block it (for at most the time the caller allows itself).
using PicturePull = std::function<std::vector<uint8_t>()>;

// Every call on the main thread.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Rises with every change this object did not make, and at once with each of its own writes,
    // so that "seen = change_count()" after a write holds until somebody else copies.
    virtual int64_t change_count() = 0;
    // Reads the contents; `done` runs on the main thread, never inside this call, with nothing
    // when the count moved during the read. `files_too`: files and pictures are looked for.
    virtual void read(bool files_too, std::function<void(std::optional<ClipContents>)> done) = 0;
    // The writes replace the whole contents and report whether they were taken.
    virtual bool put_text(const std::string& text) = 0;
    virtual bool clear() = 0;
    // Files as file URLs (file managers' lists); `text`, when not empty, as text beside them.
    virtual bool put_files(const std::vector<std::string>& paths, const std::string& text) = 0;
    // A picture given as PNG only when a paste asks for it; `text` as above.
    virtual bool put_picture(PicturePull pull, const std::string& text) = 0;
};

// The record of a local path as a clipboard offers it: a folder, or a file with its size; nothing
// when the path cannot be read.
std::optional<ClipFile> clip_file_at(const std::string& path);

}  // namespace platform
