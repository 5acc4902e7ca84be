#include "app/gtk/host_platform.h"

#include <memory>

#include "desk/host_platform.h"
#include "platform/linux_clipboard.h"

namespace app::gtk {

void use_gtk_host_platform(platform::Executor& executor) {
    desk::set_platform_factory([&executor] {
        desk::HostPlatform p = desk::linux_host_platform(
            std::shared_ptr<platform::Executor>(&executor, [](platform::Executor*) {}),
            [&executor](platform::Job job) { platform::run_on_main(executor, job); });
        // GTK's loop is the main thread's here, so the clipboard can be mirrored.
        p.clipboard = [](const std::string& selection) {
            return platform::make_gtk_clipboard(selection);
        };
        return p;
    });
}

void use_default_host_platform() {
    desk::set_platform_factory({});
}

}  // namespace app::gtk
