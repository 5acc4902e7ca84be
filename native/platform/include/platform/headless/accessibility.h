#pragma once
// An accessibility tree a test sets: one element under every point, and the points asked for.
#include <utility>
#include <vector>

#include "platform/accessibility.h"

namespace platform::headless {

class HeadlessAccessibility final : public Accessibility {
  public:
    std::optional<ElementAt> element_at(int x, int y, int) override {
        asked.emplace_back(x, y);
        return element;
    }

    std::optional<ElementAt> element;
    std::vector<std::pair<int, int>> asked;
};

}  // namespace platform::headless
