#pragma once
// Game controllers attached to this computer: which ones qualify as gamepads, their buttons,
// triggers and sticks, and their rumble motors. One backend serves the whole process and is used
// from one serial queue only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Button bits of a reading.
enum PadButton : uint16_t {
    kPadUp = 0x0001,
    kPadDown = 0x0002,
    kPadLeft = 0x0004,
    kPadRight = 0x0008,
    kPadMenu = 0x0010,
    kPadOptions = 0x0020,
    kPadLeftStick = 0x0040,
    kPadRightStick = 0x0080,
    kPadLeftShoulder = 0x0100,
    kPadRightShoulder = 0x0200,
    kPadA = 0x1000,
    kPadB = 0x2000,
    kPadX = 0x4000,
    kPadY = 0x8000,
};

// One reading of a controller, normalised: triggers 0..1, sticks -1..1 with y growing upward.
// A control the controller lacks reads as 0.
struct ControllerReading {
    uint16_t buttons = 0;
    double left_trigger = 0, right_trigger = 0;
    double left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};

class Controller {
  public:
    // Closing stops any rumble.
    virtual ~Controller() = default;
    virtual std::string name() const = 0;
    virtual bool can_rumble() const = 0;
    virtual ControllerReading read() = 0;
    // Runs the low- and high-frequency motors (0..65535) for `ms`; 0, 0 stops them. False when
    // the controller refused.
    virtual bool rumble(uint16_t low, uint16_t high, uint32_t ms) = 0;
    // Still attached.
    virtual bool attached() = 0;
};

class Controllers {
  public:
    virtual ~Controllers() = default;
    // Brings readings, attachments and rumble ends up to date.
    virtual void pump() = 0;
    // The attached controllers that qualify as gamepads, in the system's order (stable ids).
    virtual std::vector<uint64_t> gamepads() = 0;
    // nullptr when the id is gone.
    virtual std::unique_ptr<Controller> open(uint64_t id) = 0;
};

}  // namespace platform
