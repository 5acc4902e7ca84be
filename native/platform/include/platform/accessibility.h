#pragma once
// The desktop's accessibility tree (AT-SPI on Linux): what lies under a point of the screen. One
// thread of the facility makes every call into the tree, with a time-out, so that a program that
// does not answer never holds up the caller for longer than it asked.
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The element at a point.
struct ElementAt {
    std::string name;
    std::string role;  // the tree's role name ("push button", "frame", ...)
    // The URL of the document it belongs to (the nearest one up from it), e.g. the folder a file
    // manager's window shows; empty when none says.
    std::string document_url;
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;
    // The element at (x, y) in screen pixels; nothing when there is none, the tree is not there or
    // it did not answer within timeout_ms. Any thread.
    virtual std::optional<ElementAt> element_at(int x, int y, int timeout_ms) = 0;
};

// The AT-SPI tree of the session (halvane_platform_linux): nothing ever answers when the session's
// accessibility bus is not there.
std::shared_ptr<Accessibility> linux_accessibility();

}  // namespace platform
