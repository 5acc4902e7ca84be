#pragma once
// Desktop facts a test sets.
#include "platform/desktop.h"

namespace platform::headless {

class HeadlessDesktopFacts final : public DesktopFacts {
  public:
    KeyFacts keys() const override { return keys_; }
    void set_keys(KeyFacts k) { keys_ = k; }

  private:
    KeyFacts keys_{kOsLinux, KeyCodeSet::kX11};
};

}  // namespace platform::headless
