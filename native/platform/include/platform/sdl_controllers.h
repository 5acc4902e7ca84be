#pragma once
// The game controllers SDL2 offers (its GameController API only), and SDL's virtual gamepad for
// tests and tools that stand in for a real controller.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/controllers.h"

namespace platform {

// nullptr when SDL's controller subsystem does not start. SDL installs no signal handlers.
std::unique_ptr<Controllers> make_sdl_controllers();

class VirtualPad {
  public:
    using RumbleHook = std::function<void(uint16_t low, uint16_t high)>;
    enum class Kind { gamepad, flight_stick };

    // Attaches a virtual joystick with every gamepad button and axis; the hook hears each rumble
    // SDL passes on (called from whichever thread updates SDL's joysticks). nullptr on failure.
    static std::unique_ptr<VirtualPad> attach(Kind kind, RumbleHook hook);
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // SPEC: SDL's names, comma-separated: a button name presses it, "axis=value" sets a raw axis
    // ("a,start,lefty=-32768"). False, changing nothing, for an unknown name or a bad value.
    static bool valid_spec(const std::string& spec);
    // Applies the pad description (buttons pressed, axes set), or releases what it names and
    // centres its axes.
    bool apply(const std::string& spec, bool on);

    struct Hook;

  private:
    VirtualPad() = default;
    int device_index_ = -1;
    int32_t instance_ = -1;  // SDL's joystick instance id
    std::unique_ptr<Hook> hook_;
};

}  // namespace platform
