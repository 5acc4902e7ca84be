/*
 * Keeps the action journal on disk. record turns an entry into one line with line_of and appends
 * it under the lock, first shifting the older files up one number when the current one has reached
 * the cap. recent takes the same lock, so no rotation can fall between its two file reads. record
 * writes the arguments as they are given, so mask has to be applied before the entry reaches it.
 */
#include "mcp/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "mcp/folder.h"
#include "mcp/utf8.h"

namespace mcp::journal {
namespace {

using Json = nlohmann::json;

// Indent -1 keeps the value on one line, and the replace handler puts U+FFFD in place of invalid
// UTF-8, where the default handler would throw.
std::string dump(const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Members are joined by hand because a Json object would sort its keys. An empty `out` marks the
// first member and opens the brace; the caller adds the closing one.
void member(std::string& out, std::string_view key, const Json& v) {
    out += out.empty() ? "{" : ",";
    out += dump(Json(key));
    out += ':';
    out += dump(v);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace

std::string line_of(const Entry& e) {
    std::string out;
    member(out, "t", e.t);
    member(out, "client", e.client);
    member(out, "computer", e.computer);
    member(out, "session", e.session);
    member(out, "action", e.action);
    if (e.summary) member(out, "summary", *e.summary);
    member(out, "args", e.args);
    member(out, "result", e.result);
    if (e.ms) member(out, "ms", *e.ms);
    out += '}';
    return out;
}

Json mask(std::string_view action, const Json& args, bool full_log) {
    Json out = args;
    if (!full_log && (action == "type" || action == "clipboard_write") && out.is_object() &&
        out.contains("text")) {
        out["text"] = "\u2022\u2022\u2022";
    }
    return out;
}

std::vector<Json> values_of(std::string_view text) {
    std::vector<Json> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a line feed the whole remainder is consumed, which ends the loop; otherwise the
        // line feed goes too.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Json v = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
        if (!v.is_discarded()) out.push_back(std::move(v));
    }
    return out;
}

Journal::Journal(const std::filesystem::path& folder, uint64_t cap)
    : path_(folder / "agents.log"), cap_(cap) {}

std::filesystem::path Journal::generation(int n) const {
    return path_.string() + "." + std::to_string(n);
}

// Runs with lock_ held by record. The highest number moves first, 3 to 4, then 2 to 3, then 1 to
// 2, because rename replaces its target: starting from 1 would overwrite generation 2 before it
// had moved.
void Journal::rotate() {
    ::unlink(generation(4).c_str());
    for (int n = 3; n >= 1; --n) ::rename(generation(n).c_str(), generation(n + 1).c_str());
    ::rename(path_.c_str(), generation(1).c_str());
}

void Journal::record(const Entry& entry) {
    const std::string line = line_of(entry) + '\n';
    std::lock_guard guard(lock_);
    struct stat st {};
    // The size is tested before the write, so a file one byte under the cap still takes a whole
    // line and is rotated by the next call. A failed stat, as with no file yet, skips the
    // rotation.
    if (::stat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= cap_) rotate();
    (void)make_private_folder(path_.parent_path());
    // O_APPEND puts the line at the current end of the file, and O_NOFOLLOW makes the open fail
    // when the log's name is a symbolic link, which loses the entry.
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // A file left from an older version may be readable by others; typed text can be in it.
    (void)::fchmod(fd, 0600);
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::vector<Json> Journal::recent(std::size_t n) {
    std::lock_guard guard(lock_);
    std::vector<Json> all;
    for (const auto& file : {generation(1), path_}) {
        const auto text = read_file(file);
        // A missing file, or one with invalid UTF-8 anywhere in it, is skipped as a whole.
        if (!text || !valid_utf8(*text)) continue;
        for (auto& v : values_of(*text)) all.push_back(std::move(v));
    }
    // Drops from the front: with 5 values and n = 2 the first 3 go.
    if (all.size() > n) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(n));
    return all;
}

void Journal::prune(int64_t now_s) {
    for (int n = 1; n <= 4; ++n) {
        const auto file = generation(n);
        struct stat st {};
        // A modification time after now_s is skipped, so a clock set back deletes nothing.
        if (::stat(file.c_str(), &st) != 0 || st.st_mtime > now_s) continue;
        if (now_s - st.st_mtime > kKeepSeconds) ::unlink(file.c_str());
    }
}

}  // namespace mcp::journal
