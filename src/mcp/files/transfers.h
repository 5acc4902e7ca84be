#pragma once
// The agent manager's table of file transfers: every upload and download an agent starts, moved on
// by the viewer's "transfer" events. A finished download folder is marked as downloaded from
// elsewhere before the download counts as done. Records are never removed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/engine/agent_engine.h"
#include "mcp/sessions/clock.h"
#include "view/notify.h"

namespace mcp::files {

namespace fs = std::filesystem;

enum class TState : uint8_t { ReadyToPaste, InProgress, Done, Failed, Cancelled };

// "ready_to_paste", "in_progress", "done", "failed", "cancelled".
std::string_view serialized(TState s);
// "ReadyToPaste", "InProgress", "Done", "Failed", "Cancelled".
std::string_view display(TState s);

struct Transfer {
    std::string id;  // "t1", "t2", ...
    std::string view;
    std::optional<fs::path> folder;  // downloads only
    std::optional<std::string> path;  // the last "path" an event reported
    std::optional<std::string> error;
    std::optional<uint32_t> save;
    std::optional<sessions::Instant> sampled_at;
    uint64_t sampled_got = 0;
    uint64_t got = 0;
    uint64_t total = 0;  // 0 while not known
    double rate = 0;     // smoothed bytes per second
    uint64_t items = 0;
    uint32_t offer = 0;
    bool upload = false;
    bool unbound = false;  // a download whose save number is not known yet
    bool marking = false;
    bool marked = false;
    TState state = TState::InProgress;
    // Downloads: the root up to which the folder's emptied parents go once the engine reports
    // the save ended without success, and whether the root itself may go.
    std::optional<fs::path> prune_root;
    bool prune_root_too = false;
};

// A failed marking: the system's error, or one of the walk's own texts.
struct MarkError {
    std::error_code code;
    std::string text;
};

// Marks a file, or a folder and everything below it (the folder first), as downloaded from
// elsewhere: the attribute "user.halvane.quarantine". Links are never followed.
std::optional<MarkError> quarantine(const fs::path& path);
// The attribute's value at that Unix time: "0081;{hex seconds};Halvane;".
std::string quarantine_value(int64_t unix_s);

// {"bytes_per_second", "got", "state", "total", "transfer"}.
nlohmann::json status(const Transfer& t);

class Transfers {
  public:
    static constexpr size_t kPendingKeys = 64;

    struct Seams {
        std::shared_ptr<sessions::Clock> clock;
        // Runs the marking walk of a finished download; the application's blocking pool. Empty:
        // on the calling thread.
        std::function<void(std::function<void()>)> blocking;
        // Marks a download folder; empty: quarantine().
        std::function<std::optional<MarkError>(const fs::path&)> mark;
    };

    explicit Transfers(Seams seams);

    std::string add(const std::string& view, bool upload, uint32_t offer,
                    std::optional<uint32_t> save, TState state, std::optional<fs::path> folder,
                    uint64_t items);
    std::optional<Transfer> get(std::string_view id) const;
    void set(std::string_view id, TState state);
    void event(const std::string& view, const nlohmann::json& value);
    bool bind_save(std::string_view id, uint32_t save);
    // A cancelled or failed save may still hold a partial file when its call answers; the
    // download's folder is pruned up to `root` again once the engine reports the save's end.
    void prune_at_end(std::string_view id, fs::path root, bool root_too);
    std::optional<Transfer> active(std::string_view view) const;
    bool running(std::string_view view) const;
    std::vector<std::string> summary(std::string_view view) const;
    void cancel_view(const std::string& view, engine::AgentEngine& engine);
    // Until the transfer ends or the limit passes; none for an unknown number.
    boost::asio::awaitable<std::optional<Transfer>> wait(sessions::Duration limit, std::string id);

    // Every record, in order of creation.
    std::vector<Transfer> all() const;
    // The number of (view, save) keys of early events held.
    size_t pending_keys() const;

  private:
    Transfer* find(std::string_view id);
    void drop_pending_unless_unbound(const std::string& view);
    void raise();
    uint64_t generation() const { return generation_.load(); }
    void finish_marking(const std::string& id, const std::optional<fs::path>& folder);

    Seams seams_;
    mutable std::mutex list_lock_;
    std::vector<Transfer> list_;
    mutable std::mutex pending_lock_;
    std::map<std::pair<std::string, uint32_t>, nlohmann::json> pending_;
    attempt::Notify changed_;
    std::atomic<uint64_t> generation_{0};  // raised with every signal of changed_
    std::atomic<uint32_t> next_number_{0};
};

// The context of one upload or download call.
struct FilesCtx {
    std::vector<fs::path> roots;
    fs::path home;
    fs::path download;
    std::string computer;
    std::shared_ptr<Transfers> transfers;
    // The application's cache folder: a clipboard picture waits there while it is fetched.
    fs::path cache;
    // The download root is the default one under Downloads, not a folder the user chose: only
    // then may an emptied root itself be removed.
    bool default_download = true;
    // The blocking pool; empty: the calling thread.
    std::function<void(std::function<void()>)> blocking;
    // Free bytes on the volume of a path; empty: files::free_bytes.
    std::function<std::optional<uint64_t>(const fs::path&)> free_space;
};

}  // namespace mcp::files
