#pragma once
// The desktop's accessibility tree (AT-SPI on Linux): what lies under a point of the screen. One
// thread of the facility makes every call into the tree, with a time-out, so that a program that
// does not answer never holds up the caller for longer than it asked.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/element_tree.h"

namespace platform {

// The element at a point.
struct ElementAt {
    std::string name;
    std::string role;  // the tree's role name ("push button", "frame", ...)
    // The URL of the document it belongs to (the nearest one up from it), e.g. the folder a file
    // manager's window shows; empty when none says.
    std::string document_url;
};

// The focused element of an application as the agent's field line needs it. Offsets and lengths
// count UTF-16 units.
struct FocusedField {
    std::string role;  // the short role name ("edit", "document", ...)
    std::string label;
    bool secret = false;  // a password entry: nothing else is read
    bool read_only = false;
    bool multi_line = false;
    bool has_value = false;
    int64_t sel_start = -1;  // -1: unknown
    int64_t sel_len = -1;
    int64_t length = -1;  // of the whole value
    int64_t excerpt_start = 0;
    std::string value;  // an excerpt of the value beginning at excerpt_start
};

// What a walk of an application's window came to.
enum class WindowWalk {
    walked = 0,
    no_answer = 1,   // the application stopped answering
    no_window = -1,  // no such application, or it has no window
    denied = -2,     // the tree is not there to read
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;
    // The element at (x, y) in screen pixels; nothing when there is none, the tree is not there or
    // it did not answer within timeout_ms. Any thread.
    virtual std::optional<ElementAt> element_at(int x, int y, int timeout_ms) = 0;
    // The focused element of the application with this process id; nothing when it has none,
    // the tree is not there, it did not answer any one call of the read (no part of such a read
    // is told) or its focus kept moving while it was read. Every call into the application waits
    // at most call_ms. Any thread.
    virtual std::optional<FocusedField> focused_field(int pid, int call_ms) {
        (void)pid;
        (void)call_ms;
        return std::nullopt;
    }
    // Runs walk, on the facility's thread, over the tree of the application's active window (else
    // its first one); walk returns 1 when the application stopped answering. Every call into the
    // application waits at most call_ms. Any thread; returns when the walk is done.
    virtual WindowWalk walk_window(int pid, int call_ms,
                                   const std::function<int(ElementTree&)>& walk) {
        (void)pid;
        (void)call_ms;
        (void)walk;
        return WindowWalk::denied;
    }
};

// The AT-SPI tree of the session (halvane_platform_linux): nothing ever answers when the session's
// accessibility bus is not there.
std::shared_ptr<Accessibility> linux_accessibility();

}  // namespace platform
