#pragma once
// Live sessions: while this device's viewer is connected to a computer of the address book, the
// service keeps a live mark for that computer under an opaque slot derived from the book key,
// held with a random lease, renewed every 10 seconds and released when the session ends. The
// account's other devices list the marks to show which computers are in use.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/timer.h"

namespace account::live {

// A mark is renewed this often while its session lasts.
inline constexpr uint64_t kRenewUs = 10'000'000;

// "/v1/address-book/live/" followed by the slot.
std::string path(std::string_view slot);
// 8 bytes of the system's random source as 16 lower-case hex digits; one per connection.
std::string new_lease();

// {"agent": true only when agent, "lease"}: the body of a hold.
nlohmann::ordered_json hold_body(bool agent, std::string_view lease);
// {"lease"}: the body of a release.
nlohmann::ordered_json release_body(std::string_view lease);

struct Mark {
    std::string slot;
    std::string device_id;
    std::string device_name;
    std::string platform;  // empty when absent
    bool agent = false;
    std::string since;
    bool mine = false;

    bool operator==(const Mark&) const = default;
};

// The reply of GET "/v1/address-book/live": {"sessions": [Mark]}, "sessions" absent or null
// being an empty list. "slot", "device_id", "device_name" and "since" are required texts,
// "platform" an optional text, "agent" and "mine" optional flags; unknown members are skipped.
// None when the value is not the record.
std::optional<std::vector<Mark>> read_marks(const nlohmann::json& value);
nlohmann::ordered_json to_json(const std::vector<Mark>& marks);

// One live session as the interface receives it.
struct LiveSession {
    std::string computer_id;
    std::string device_id;
    std::string device_name;
    std::string platform;
    bool agent = false;
    std::string since;
    bool mine = false;

    bool operator==(const LiveSession&) const = default;
};

// {"computer_id", "device_id", "device_name", "platform", "agent", "since", "mine"}.
nlohmann::ordered_json to_json(const LiveSession& session);

// The marks whose slot the map names, in the order the service sent them, each with its
// computer id; marks of other slots are dropped.
std::vector<LiveSession> of_book(const std::vector<Mark>& marks,
                                 const std::map<std::string, std::string>& computer_of_slot);

// What woke a renewal: the session's end, a change of the agent flag, or the timer.
enum class Wake { stop, agent, timer };

// The two signals a renewal waits on beside its timer.
class Signals {
  public:
    virtual ~Signals() = default;
    // Blocks until one is ready, looked at in this order: the stop signal (fired, or its sender
    // gone) and the agent flag's sender gone (both Wake::stop); the agent flag changed since it
    // was last read (Wake::agent); the timer's clock at deadline_us (Wake::timer).
    virtual Wake wait(uint64_t deadline_us) = 0;
    // The agent flag now, which marks it read.
    virtual bool agent() = 0;
};

// The one-shot stop signal and the agent-activity flag of one view, with a timer for the waits.
// Thread-safe: the view's code fires and sets, the renewal waits.
class SessionSignals final : public Signals {
  public:
    explicit SessionSignals(const base::Timer& timer, bool agent = false)
        : timer_(timer), agent_(agent) {}

    // The session ended.
    void fire_stop();
    // The stop sender went without firing (the view was freed).
    void drop_stop() { fire_stop(); }
    // Wakes the renewal only when the value changes.
    void set_agent(bool active);
    void drop_agent();

    Wake wait(uint64_t deadline_us) override;
    bool agent() override;

  private:
    const base::Timer& timer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool agent_gone_ = false;
    bool agent_;
    bool agent_changed_ = false;
};

// Where a renewal writes its lines (the engine log).
using Log = std::function<void(const std::string& line)>;

}  // namespace account::live
