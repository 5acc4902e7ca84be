#pragma once
// One window's element tree as a walk reads it, element by element. A reader is handed to a walk
// by the accessibility facility and used only during that call, on the facility's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a read gave: the answer, nothing (a refused or failed read), or no answer in time from
// the application (it stopped answering: a walk ends there).
enum class ElementRead { ok, failed, no_answer };

using ElementId = int32_t;

// One element's facts as the walk needs them.
struct ElementFacts {
    // The short role name the agent sees ("button", "edit", "document", "text", "list", ...).
    std::string role;
    std::string name;
    std::string description;
    std::string placeholder;
    // Its rectangle in screen pixels; missing values are 0.
    double x = 0, y = 0, width = 0, height = 0;
    std::optional<bool> enabled;  // none: not known
    bool focused = false;
    bool selected = false;
    bool checked = false;
    bool mixed = false;            // neither on nor off
    std::optional<bool> expanded;  // none: it does not expand
    bool secret = false;           // a password entry: its value is never read
};

class ElementTree {
  public:
    virtual ~ElementTree() = default;
    // The window the walk starts from.
    virtual ElementId root() = 0;
    // Its children, in order; a container (a list, table or tree) may give only those shown.
    virtual ElementRead children(ElementId element, bool container,
                                 std::vector<ElementId>& out) = 0;
    virtual ElementRead facts(ElementId element, ElementFacts& out) = 0;
    // The element's value as text (a number as its decimal text); none when it has none.
    virtual ElementRead value(ElementId element, std::optional<std::string>& out) = 0;
    // The walk is done with the element (its children, read before, stay valid).
    virtual void release(ElementId element) = 0;
};

}  // namespace platform
