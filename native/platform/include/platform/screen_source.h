#pragma once
// Screen capture: the displays of this computer and a stream of pictures of one of them, at most
// 60 a second, each marked complete (the screen or pointer changed) or idle (nothing changed: the
// last picture again, for a key frame that is owed). The portable host chooses the display and the
// picture size; the backend grabs, draws the pointer in and scales.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/executor.h"
#include "platform/video_codec.h"

namespace platform {

// A rectangle in screen pixels.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct DisplayInfo {
    ScreenRect bounds;     // in screen pixels; x and y from the screen's top-left corner
    bool primary = false;  // the main display
    std::string name;
};

enum class FrameStatus { kComplete, kIdle };

struct ScreenFrame {
    FrameStatus status = FrameStatus::kComplete;
    PixelBuffer picture;      // BGRA of the stream's picture size, valid only during the call
    uint64_t capture_us = 0;  // monotonic time the grab started
};

// Windows whose content never leaves this computer ("excluded from screen capture"), in screen
// pixels; asked once per grab, on the capture queue.
using ProtectedRects = std::function<std::vector<ScreenRect>()>;

struct StreamConfig {
    DisplayInfo display;
    int width = 0;  // picture size, even; the display is scaled to it
    int height = 0;
    bool own_windows_only = false;  // only this process's top-level windows, the rest black (tests)
    ProtectedRects protected_rects;
};

struct StreamCallbacks {
    // On the capture queue, one picture at a time.
    std::function<void(const ScreenFrame&)> frame;
    // The stream ended by itself (the display went away); any thread, at most once.
    std::function<void(const std::string& why)> stopped;
    // The display layout changed (a monitor came, went or moved); any thread.
    std::function<void()> displays_changed;
};

class ScreenStream {
  public:
    // Stops the stream: once it returns no callback of this stream starts any more.
    virtual ~ScreenStream() = default;
};

class ScreenSource {
  public:
    virtual ~ScreenSource() = default;
    // The displays, in the backend's order. False with a reason when there is no screen to capture.
    virtual bool displays(std::vector<DisplayInfo>* out, std::string* why) = 0;
    // Whether this process has a top-level window on the screen (for own_windows_only).
    virtual bool own_windows_present() = 0;
    // Starts grabbing on `queue` (its jobs run the grabs and the frame callback). Null with a
    // reason when it cannot start.
    virtual std::unique_ptr<ScreenStream> start(const StreamConfig& config,
                                                std::shared_ptr<SerialQueue> queue,
                                                StreamCallbacks callbacks, std::string* why) = 0;
    // The screen can be captured here at all.
    virtual bool can_capture() = 0;
};

}  // namespace platform
