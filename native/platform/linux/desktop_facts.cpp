// This computer's facts on Linux: the key codes and the front window.
#include <mutex>

#include "platform/desktop.h"
#include "x11_connection.h"
#include "x11_front.h"

namespace platform {
namespace {

class LinuxDesktopFacts final : public DesktopFacts {
  public:
    KeyFacts keys() const override { return {kOsLinux, KeyCodeSet::kX11}; }

    std::optional<FrontWindow> front_window() const override {
        std::lock_guard hold(mu_);
        // Opened when first asked; a lost display is opened again on the next ask.
        if (!x_ || x_->lost()) x_ = std::make_unique<X11Connection>("");
        if (!x_->ok()) return std::nullopt;
        return x11_front_window(x_->dpy());
    }

  private:
    mutable std::mutex mu_;
    mutable std::unique_ptr<X11Connection> x_;
};

}  // namespace

std::unique_ptr<DesktopFacts> make_desktop_facts() {
    return std::make_unique<LinuxDesktopFacts>();
}

}  // namespace platform
