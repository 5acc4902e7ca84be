#pragma once
// Desktop notifications through libnotify, on a queue of their own: without a notification
// daemon libnotify fails at once, and with a slow one it blocks, neither on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/executor.h"

namespace shell::gtk {

class Notifier {
  public:
    explicit Notifier(platform::Executor& executor);
    ~Notifier();

    // Shows one notification; `done` gets an error text or nothing, on the notifier's queue.
    void notify(std::string title, std::string body,
                std::function<void(std::optional<std::string>)> done);

  private:
    std::shared_ptr<platform::SerialQueue> queue_;
};

}  // namespace shell::gtk
