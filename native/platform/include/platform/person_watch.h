#pragma once
// The person at this computer while an AI agent drives it: their key presses (never which key),
// the stop key they press to take over, and where the pointer is. Keys that this program posts
// for the viewer are not the person's.
#include <functional>
#include <memory>
#include <optional>

#include "platform/input_poster.h"

namespace platform {

// What a watch could start.
struct WatchStarted {
    bool keys = false;      // key presses are seen
    bool stop_key = false;  // the stop key is this program's (another program may hold it)
};

class PersonWatch {
  public:
    struct Events {
        std::function<void()> key;       // the person pressed a key
        std::function<void()> stop_key;  // the person pressed Control+Alt+Shift+Q
    };
    virtual ~PersonWatch() = default;
    // Starts watching (a running watch is stopped first); events come on the watch's own thread
    // until stop returns. Any thread.
    virtual WatchStarted start(Events events) = 0;
    virtual void stop() = 0;
    // Where the pointer is now, in screen pixels; nothing when unknown. Any thread.
    virtual std::optional<ScreenPoint> pointer() = 0;
};

// The person at the X display of $DISPLAY (halvane_platform_linux): its own connection; null
// without a display.
std::unique_ptr<PersonWatch> linux_person_watch();

}  // namespace platform
