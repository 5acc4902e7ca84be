#include "platform/desktop.h"

namespace platform {
namespace {

class LinuxDesktopFacts final : public DesktopFacts {
  public:
    KeyFacts keys() const override { return {kOsLinux, KeyCodeSet::kX11}; }
};

}  // namespace

std::unique_ptr<DesktopFacts> make_desktop_facts() {
    return std::make_unique<LinuxDesktopFacts>();
}

}  // namespace platform
