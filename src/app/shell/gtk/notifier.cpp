// libnotify on the notifier's queue.
#include "app/shell/gtk/notifier.h"

#include <libnotify/notify.h>

#include "app/config.h"

namespace shell::gtk {

// Runs each notification as one job on a serial queue, keeping libnotify's blocking calls off the
// caller's thread; both paths through the job end by calling done.
Notifier::Notifier(platform::Executor& executor) : queue_(executor.make_queue("notify")) {}

Notifier::~Notifier() = default;

void Notifier::notify(std::string title, std::string body,
                      std::function<void(std::optional<std::string>)> done) {
    queue_->post([title = std::move(title), body = std::move(body), done = std::move(done)] {
        // The first job that needs libnotify initialises it, and after a failure the next job
        // tries again.
        if (!notify_is_initted() && !notify_init(std::string(config::kProductName).c_str())) {
            done("notifications are not available");
            return;
        }
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* error = nullptr;
        const bool shown = notify_notification_show(n, &error);
        std::optional<std::string> result;
        // The text is copied here, before the error that owns it is freed.
        if (!shown) result = error ? error->message : "the notification was not shown";
        g_clear_error(&error);
        g_object_unref(n);
        done(result);
    });
}

}  // namespace shell::gtk
