#pragma once
// What the remote host last reported about itself on one agent session, kept where the action
// runner reads it without asking again. Written by the manager's event thread, read by runners.
// Each part has its own short lock, held only to copy a value in or out; never two at once, except
// the pause lock before the blocked lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/act/element_tree.h"
#include "mcp/field.h"
#include "mcp/sessions/instant.h"
#include "mcp/tools/result.h"

namespace mcp::act {

using sessions::Instant;

// The front application and its window as the host reports them.
struct Front {
    std::string app;    // a bundle identifier, an executable name, or a Linux application id
    std::string title;  // possibly empty
    bool operator==(const Front&) const = default;

    // "app\ttitle"; without a tab the whole text is the application.
    static Front parse(std::string_view text);
    // The lower-cased application or title contains the lower-cased needle.
    bool names(std::string_view needle) const;
    // The application is a file manager, where a delete key deletes files.
    bool files() const;
    // The window is the trash, where deleting is for good.
    bool bin() const;
    // "app «title»", with a note when the application shows another computer.
    std::string text() const;
};

// The host's keyboard layout and the layouts it offers.
struct Layout {
    std::string name;  // empty when the host said "?"
    std::vector<std::string> list;
    bool operator==(const Layout&) const = default;

    // "name list[ id]"; never fails.
    static std::pair<Layout, std::optional<uint64_t>> parse(std::string_view text);
};

// None, held by the local user, or paused by the remote person until an instant.
class Pause {
  public:
    Pause() = default;
    static Pause none() { return Pause(Kind::None, {}); }
    static Pause held() { return Pause(Kind::Held, {}); }
    static Pause until(Instant when) { return Pause(Kind::Until, when); }
    // now + ms, saturated: a host's huge count pauses until it says "resumed".
    static Pause until_after(Instant now, uint64_t ms);

    bool is_held() const { return kind_ == Kind::Held; }
    bool is_until() const { return kind_ == Kind::Until; }
    // Not paused now: none, or an until whose instant has passed.
    bool free_at(Instant now) const { return kind_ == Kind::None || (is_until() && when_ <= now); }
    bool is_none() const { return kind_ == Kind::None; }
    Instant when() const { return when_; }
    bool operator==(const Pause&) const = default;

  private:
    enum class Kind : uint8_t { None, Held, Until };
    Pause(Kind kind, Instant when) : kind_(kind), when_(when) {}
    Kind kind_ = Kind::None;
    Instant when_{};
};

// Applications that show another computer (virtual machines, remote desktops, this one).
bool remote_app(std::string_view name);
// Keys typed into it go on to another computer.
bool passes_keys(std::string_view name);

// An agent error: the code and the message an agent reads.
struct AgentError {
    tools::ErrorCode code;
    std::string message;
};

// What the agent asked for cannot be done as asked.
inline AgentError bad_request(std::string message) {
    return {tools::ErrorCode::BadRequest, std::move(message)};
}

class Live {
  public:
    template <class T>
    struct Guarded {
        mutable std::mutex lock;
        T value{};
        T get() const {
            std::lock_guard hold(lock);
            return value;
        }
        void put(T v) {
            std::lock_guard hold(lock);
            value = std::move(v);
        }
    };

    static constexpr size_t kTrees = 4;
    static constexpr size_t kLayoutAnswers = 8;
    static constexpr size_t kFieldAnswers = 8;

    Guarded<std::optional<Front>> front;
    Guarded<std::optional<Layout>> layout;
    Guarded<Pause> pause;
    Guarded<std::optional<std::string>> blocked;
    Guarded<std::optional<std::pair<uint32_t, uint32_t>>> size;
    Guarded<std::vector<inspect::Tree>> trees;
    Guarded<std::vector<std::pair<uint64_t, Layout>>> layout_answers;
    Guarded<std::optional<field::Field>> field;
    Guarded<std::vector<std::pair<uint64_t, std::optional<field::Field>>>> field_answers;
    std::atomic<bool> stopped{false};
    std::atomic<bool> clipboard_off{false};
    std::atomic<bool> field_heard{false};

    // Whether agents may act now: stopped, held, paused, blocked, in that order.
    std::optional<AgentError> check(Instant now) const;
    void field_said(std::string_view text, bool done);
    void layout_said(std::string_view text, bool done);
    void tree_said(std::string_view text);
    std::optional<inspect::Tree> tree_answer(uint64_t id) const;
    // "WxH" with both unsigned 32-bit decimals; anything else changes nothing.
    void size_said(std::string_view text);
};

}  // namespace mcp::act
