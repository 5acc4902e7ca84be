#pragma once
// The person at a test's computer: the test presses keys and the stop key and moves the pointer.
#include "platform/person_watch.h"

namespace platform::headless {

class HeadlessPersonWatch final : public PersonWatch {
  public:
    WatchStarted start(Events e) override {
        events = std::move(e);
        ++starts;
        return can;
    }
    void stop() override {
        events = {};
        ++stops;
    }
    std::optional<ScreenPoint> pointer() override { return at; }

    // What the person does; nothing while the watch is stopped.
    void press_key() {
        if (events.key) events.key();
    }
    void press_stop_key() {
        if (events.stop_key) events.stop_key();
    }
    bool running() const { return bool(events.key); }

    WatchStarted can{true, true};
    std::optional<ScreenPoint> at = ScreenPoint{};
    Events events;
    int starts = 0;
    int stops = 0;
};

}  // namespace platform::headless
