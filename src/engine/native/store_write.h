#pragma once
// Whole-file writes of the host's stores, the process-wide lock of each store file, and the copy
// that keeps an unreadable store's bytes before a save replaces them.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The one lock of the store file at path for the whole process (the same mutex for every
// spelling of the same path). A writer holds it from making the text to the end of write_whole,
// so that of two savers the file ends with the text made last. Never freed.
std::mutex& store_lock(const std::string& path);

// A store file's bytes as read in one go.
struct StoreText {
    enum class State { missing, read, unreadable } state = State::missing;
    std::string bytes;  // read
    std::string error;  // unreadable: the I/O error's text
};
StoreText read_store(const std::string& path);

// Replaces the file as a whole: a unique temporary file beside it (0600), written, synced and
// renamed over path, then the folder synced. On failure path keeps its previous content, no
// temporary file is left, and the I/O error's text is answered.
[[nodiscard]] std::optional<std::string> write_whole(const std::string& path,
                                                     std::string_view bytes);

// The name of the copy keep_aside makes: "{path}.damaged-{YYYYMMDDTHHMMSSZ}".
std::string damaged_name(const std::string& path, uint64_t unix_s);

// Keeps the bytes of a store that could not be read beside it, as damaged_name(path, unix_s), or
// with "-2", "-3", ... appended when such a copy exists already: an earlier copy is never
// replaced. The copy is owner-only. Logs one line naming the copy (never the bytes or a parser's
// message: a pairs file holds secrets). Answers the copy's path, or none after logging why no
// copy could be made.
std::optional<std::string> keep_aside(const std::string& path, std::string_view bytes,
                                      uint64_t unix_s);

}  // namespace engine
