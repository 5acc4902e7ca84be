#pragma once
// An element tree that a test builds in memory: elements with their facts, values and children,
// a clock that each read may move on (as a real application's answers take time), and an element
// after which the application stops answering.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/element_tree.h"

namespace platform::headless {

class HeadlessElementTree final : public ElementTree {
  public:
    struct Element {
        ElementFacts facts;
        std::optional<std::string> value;
        std::vector<ElementId> children;
        bool unreadable = false;  // its facts cannot be read
    };

    // The window, element 0.
    HeadlessElementTree();
    // A new element under parent; its id.
    ElementId add(ElementId parent, ElementFacts facts, std::optional<std::string> value = {});
    Element& at(ElementId id) { return elements_.at(size_t(id)); }

    ElementId root() override;
    ElementRead children(ElementId element, bool container, std::vector<ElementId>& out) override;
    ElementRead facts(ElementId element, ElementFacts& out) override;
    ElementRead value(ElementId element, std::optional<std::string>& out) override;
    void release(ElementId element) override;

    // Each read of facts moves this clock on by read_us.
    base::ManualClock* clock = nullptr;
    uint64_t read_us = 0;
    // Reading the facts of this element gets no answer, nor does any read after it.
    std::optional<ElementId> hangs_at;
    // Elements handed out and not yet released (root included once handed out).
    std::set<ElementId> held;
    int reads = 0;

  private:
    ElementRead read(ElementId element);

    std::vector<Element> elements_;
    bool hung_ = false;
};

}  // namespace platform::headless
