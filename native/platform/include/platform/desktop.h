#pragma once
// Facts about this computer that portable logic asks for. Key facts only for now; displays,
// the front application and the power source join them as their users arrive.
#include <memory>

#include "platform/keys.h"

namespace platform {

class DesktopFacts {
  public:
    virtual ~DesktopFacts() = default;
    virtual KeyFacts keys() const = 0;
};

// This computer's facts (in halvane_platform_linux): Linux, X key codes.
std::unique_ptr<DesktopFacts> make_desktop_facts();

}  // namespace platform
