#pragma once
// An accessibility tree a test sets: one element under every point, and the points asked for;
// the front application's focused field and its window's element tree.
#include <utility>
#include <vector>

#include "platform/accessibility.h"
#include "platform/headless/element_tree.h"

namespace platform::headless {

class HeadlessAccessibility final : public Accessibility {
  public:
    std::optional<ElementAt> element_at(int x, int y, int) override {
        asked.emplace_back(x, y);
        return element;
    }

    std::optional<FocusedField> focused_field(int pid, int) override {
        fields_asked.push_back(pid);
        return field;
    }

    WindowWalk walk_window(int pid, int, const std::function<int(ElementTree&)>& walk) override {
        walks_asked.push_back(pid);
        if (window != WindowWalk::walked) return window;
        if (!tree) return WindowWalk::no_window;
        return walk(*tree) == 1 ? WindowWalk::no_answer : WindowWalk::walked;
    }

    std::optional<ElementAt> element;
    std::vector<std::pair<int, int>> asked;
    std::optional<FocusedField> field;
    std::vector<int> fields_asked;
    // The front window's tree; window: what a walk comes to without walking it.
    std::shared_ptr<HeadlessElementTree> tree;
    WindowWalk window = WindowWalk::walked;
    std::vector<int> walks_asked;
};

}  // namespace platform::headless
