#pragma once
// Scripted game controllers for tests: the test attaches and detaches pads, sets their readings
// and sees every rumble the hub plays. Changes show after the next pump, as on a real system.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/controllers.h"

namespace platform::headless {

struct RumbleCall {
    uint64_t id;
    uint16_t low, high;
    uint32_t ms;
};

class ScriptedControllers final : public Controllers {
  public:
    struct Pad {
        std::string name;
        bool gamepad = true;  // false: a joystick that is no gamepad
        bool can_rumble = true;
        bool refuse_rumble = false;  // every rumble, stops included, fails
        ControllerReading reading;
    };

    // The new pad's id.
    uint64_t attach(Pad pad);
    void detach(uint64_t id);
    void set_reading(uint64_t id, const ControllerReading& reading);
    void set_refuse(uint64_t id, bool refuse);
    std::vector<RumbleCall> rumbles() const;
    // How many of the pad's handles are open.
    int open_count(uint64_t id) const;

    void pump() override;
    std::vector<uint64_t> gamepads() override;
    std::unique_ptr<Controller> open(uint64_t id) override;

    struct State;

  private:
    std::shared_ptr<State> state_ = make_state();
    static std::shared_ptr<State> make_state();
};

}  // namespace platform::headless
