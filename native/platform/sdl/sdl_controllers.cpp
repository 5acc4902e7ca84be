// SDL2's game controllers behind the controllers seam: only joysticks SDL maps as gamepads
// qualify; y axes are turned to grow upward.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "platform/sdl_controllers.h"

namespace platform {
namespace {

// Lists, opens and reads gamepads through SDL and drives their rumble. make_sdl_controllers starts
// SDL's game controller subsystem, and SdlControllers stops it in its destructor. gamepads() hands
// out instance ids, which stay with a device while it is connected, whereas SDL's indices shift as
// devices come and go; open() therefore searches for the index again. Readings are the state of
// SDL's last update, and pump() is what brings in a newer one.
bool init_controllers() {
    // Without the hint SDL takes over SIGINT and SIGTERM, which the application handles itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

// Pairs each SDL button with its bit in ControllerReading; read() ORs together the bits of those
// held down. A button without a row here is not reported.
constexpr struct {
    SDL_GameControllerButton sdl;
    uint16_t bit;
} kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight},
    {SDL_CONTROLLER_BUTTON_START, kPadMenu},
    {SDL_CONTROLLER_BUTTON_BACK, kPadOptions},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftStick},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightStick},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kPadA},
    {SDL_CONTROLLER_BUTTON_B, kPadB},
    {SDL_CONTROLLER_BUTTON_X, kPadX},
    {SDL_CONTROLLER_BUTTON_Y, kPadY},
};

double axis(SDL_GameController* gc, SDL_GameControllerAxis a, bool flip) {
    const double raw = SDL_GameControllerGetAxis(gc, a);
    // SDL's range is lopsided: -32768 / 32767.0 is about -1.00003, which the clamp brings back to
    // -1. The negation works on a double, so -32768 flips without overflow.
    return std::clamp((flip ? -raw : raw) / 32767.0, -1.0, 1.0);
}

class SdlController final : public Controller {
  public:
    // Takes over the handle: the destructor closes it, so nobody else may.
    explicit SdlController(SDL_GameController* gc) : gc_(gc) {}
    ~SdlController() override { SDL_GameControllerClose(gc_); }
    std::string name() const override {
        const char* n = SDL_GameControllerName(gc_);
        return n != nullptr ? n : "";
    }
    bool can_rumble() const override { return SDL_GameControllerHasRumble(gc_) == SDL_TRUE; }
    ControllerReading read() override {
        ControllerReading r;
        for (const auto& b : kButtons)
            if (SDL_GameControllerGetButton(gc_, b.sdl) != 0) r.buttons |= b.bit;
        r.left_trigger = axis(gc_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, false);
        r.right_trigger = axis(gc_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, false);
        r.left_x = axis(gc_, SDL_CONTROLLER_AXIS_LEFTX, false);
        // SDL's y grows downward, so a stick pulled fully down, raw 32767, reads as -1 here.
        r.left_y = axis(gc_, SDL_CONTROLLER_AXIS_LEFTY, true);
        r.right_x = axis(gc_, SDL_CONTROLLER_AXIS_RIGHTX, false);
        r.right_y = axis(gc_, SDL_CONTROLLER_AXIS_RIGHTY, true);
        return r;
    }
    bool rumble(uint16_t low, uint16_t high, uint32_t ms) override {
        // SDL answers 0 when the rumble was started and -1 when the pad has none.
        return SDL_GameControllerRumble(gc_, low, high, ms) == 0;
    }
    bool attached() override { return SDL_GameControllerGetAttached(gc_) == SDL_TRUE; }

  private:
    SDL_GameController* gc_;
};

class SdlControllers final : public Controllers {
  public:
    // SDL counts the starts of a subsystem, so this gives back just the one from init_controllers.
    ~SdlControllers() override { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); }
    void pump() override {
        // Also where SDL ends a rumble whose time is up.
        SDL_GameControllerUpdate();
        // Nobody reads SDL's event queue in this program: keep it from growing.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    std::vector<uint64_t> gamepads() override {
        std::vector<uint64_t> ids;
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i) {
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            // The id is -1 when the index has no device any more; without the check the cast would
            // turn it into a huge id.
            if (SDL_IsGameController(i) == SDL_TRUE && id >= 0) ids.push_back(uint64_t(id));
        }
        return ids;
    }
    std::unique_ptr<Controller> open(uint64_t id) override {
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i) {
            // An index that has lost its device gives -1, cast to the largest uint64_t, which
            // gamepads() does not hand out.
            if (uint64_t(SDL_JoystickGetDeviceInstanceID(i)) != id) continue;
            // Ids are unique, so once the device is found there is no use in searching on.
            if (SDL_IsGameController(i) != SDL_TRUE) return nullptr;
            SDL_GameController* gc = SDL_GameControllerOpen(i);
            return gc != nullptr ? std::make_unique<SdlController>(gc) : nullptr;
        }
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<Controllers> make_sdl_controllers() {
    if (!init_controllers()) return nullptr;
    return std::make_unique<SdlControllers>();
}

}  // namespace platform
