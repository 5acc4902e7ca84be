#pragma once
// Which request the request window belongs to. Every request handed to the window gets a new
// revision, and every later step checks that its revision is still the current one, so a late step
// of an old request never shows, focuses or hides the window over a newer one.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace incoming_window {

struct Presentation {
    std::optional<uint64_t> received_at;  // ms since the Unix epoch
    std::optional<uint64_t> deadline_at;
    std::string req;  // 1 to 512 bytes
    uint64_t revision = 0;
    uint64_t queued = 0;  // at most 3
    bool operator==(const Presentation&) const = default;
};

// A request id the window can carry.
bool valid_request_id(std::string_view req);

// A revision text: decimal, 64 bits, at most one leading "+", and written back identically (so
// "007" and "+7" are refused).
std::optional<uint64_t> read_revision(std::string_view text);

class Ownership {
  public:
    // Registers the request under a new revision; none (and nothing changed) for an id outside 1
    // to 512 bytes. The first known times of a request win; queued is capped at 3.
    std::optional<Presentation> request(std::string_view req, std::optional<uint64_t> received_at,
                                        std::optional<uint64_t> deadline_at,
                                        std::optional<uint64_t> queued);
    bool current(const Presentation& key);
    // Marks the key's revision built or given to the window, once.
    bool begin(const Presentation& key);
    // Forgets what the window renders when it is this key.
    bool retire_rendered(const Presentation& key);
    bool same_rendered_request(std::string_view req);
    // The page reported this key's card as laid out: true the first time for a current key.
    bool present(const Presentation& key);
    // Nothing requested any more; the new revision.
    uint64_t clear();
    // Clears when `req` is the requested request; the new revision.
    std::optional<uint64_t> close_for(std::string_view req);
    // The clear of `revision` may act: nothing newer came and it was not done yet.
    bool begin_clear(uint64_t revision);

  private:
    uint64_t next_revision();

    std::mutex mutex_;
    std::optional<Presentation> requested_;
    std::optional<Presentation> rendered_;
    uint64_t revision_ = 0;
    uint64_t begun_revision_ = 0;
    uint64_t presented_revision_ = 0;
};

}  // namespace incoming_window
