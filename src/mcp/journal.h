#pragma once
// The action journal: one JSON line per agent action in "agents.log", rotated into four numbered
// generations at a size cap. It never fails its callers: a file-system error loses that entry.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp::journal {

struct Entry {
    std::string t;  // time stamp
    std::string client;
    std::string computer;
    std::string session;
    std::string action;
    std::optional<std::string> summary;
    nlohmann::json args;  // objects inside are written with their keys in ascending byte order
    std::string result;
    std::optional<uint64_t> ms;
};

// One compact line without its line feed: keys in Entry's order, summary and ms left out when
// absent.
std::string line_of(const Entry& entry);

// The arguments as they are to be journaled: unless full_log, the top-level "text" of a "type" or
// "clipboard_write" action's object becomes three bullets.
nlohmann::json mask(std::string_view action, const nlohmann::json& args, bool full_log);

// The values of the parseable lines of `text`, in order (a CR before a line feed is dropped).
std::vector<nlohmann::json> values_of(std::string_view text);

class Journal {
  public:
    static constexpr uint64_t kCap = 10'485'760;
    static constexpr int64_t kKeepSeconds = 7'776'000;  // 90 days

    // `folder` is the log folder; nothing is touched until the first call.
    explicit Journal(const std::filesystem::path& folder, uint64_t cap = kCap);

    // Appends one line. A current file at or past the cap is rotated first. The folder is created
    // owner-only (0700) when missing and the file is created 0600; an existing file is only
    // appended to.
    void record(const Entry& entry);
    // At most the n latest entries of "agents.log.1" then "agents.log", oldest first.
    std::vector<nlohmann::json> recent(std::size_t n);
    // Deletes rotated generations modified more than 90 days before `now_s` (Unix seconds).
    // Takes no lock: call it before the journal is shared.
    void prune(int64_t now_s);

    const std::filesystem::path& path() const { return path_; }

  private:
    void rotate();
    std::filesystem::path generation(int n) const;

    std::filesystem::path path_;
    uint64_t cap_;
    std::mutex lock_;
};

}  // namespace mcp::journal
