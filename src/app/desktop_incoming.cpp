// The one installed desktop shell for incoming requests.
#include "app/desktop_incoming.h"

#include <mutex>

namespace app {
namespace {

// Keeps the process's one desktop shell for incoming requests. Installing makes it, stores it
// under the lock and hands the same object to the engine; readers get a shared pointer of their
// own, so a later install does not destroy the one they hold.
std::mutex g_lock;
std::shared_ptr<DesktopIncoming> g_installed;

}  // namespace

std::shared_ptr<DesktopIncoming> install_desktop_incoming(incoming_window::Services services,
                                                          session_pill::IndicatorCheck check) {
    auto made = std::make_shared<DesktopIncoming>(std::move(services), std::move(check));
    {
        std::lock_guard hold(g_lock);
        g_installed = made;
    }
    // Done after the lock is released, so that the engine is not called with it held.
    engine::incoming::set_shell(made);
    return made;
}

std::shared_ptr<DesktopIncoming> desktop_incoming() {
    std::lock_guard hold(g_lock);
    return g_installed;
}

}  // namespace app
