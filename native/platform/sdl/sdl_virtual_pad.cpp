// SDL's virtual gamepad: a controller with every button and axis that tests and tools drive by
// name, and whose rumble they hear.
#include <SDL2/SDL.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "platform/sdl_controllers.h"

namespace platform {

// Attaches a virtual joystick to SDL and sets its buttons and axes from a text such as
// "a,leftx=-32768". attach() starts the subsystem, gives SDL the address of a heap-held hook as
// user data and remembers the instance id. apply() parses the whole text before it touches the
// device, then finds the device by that id, because SDL's indices shift. The destructor detaches
// the device in its body, thus before the hook that SDL points to is freed.
struct VirtualPad::Hook {
    RumbleHook fn;
};

namespace {

// SDL hands back the userdata pointer set in attach(). An empty hook is skipped, and the 0 reports
// success to SDL either way.
int on_rumble(void* user, Uint16 low, Uint16 high) {
    auto* hook = static_cast<VirtualPad::Hook*>(user);
    if (hook->fn) hook->fn(low, high);
    return 0;
}

// One parsed part of a spec. index is an SDL axis or button number depending on is_axis; value
// counts for axes alone.
struct Step {
    bool is_axis = false;
    int index = 0;
    int value = 0;
};

std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // With <= a trailing comma still yields its empty part: "a," has size 2, and the start of 2
    // gives "" after "a". parse() then refuses it, since an empty name matches no button.
    while (start <= s.size()) {
        const size_t comma = s.find(',', start);
        const size_t end = comma == std::string_view::npos ? s.size() : comma;
        parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool parse(const std::string& spec, std::vector<Step>& steps) {
    for (std::string_view part : split(spec)) {
        const size_t eq = part.find('=');
        // Without "=" this is the whole part. It is copied because SDL wants a zero-terminated
        // name and a view into the spec has none.
        const std::string name(part.substr(0, eq));
        Step step;
        if (eq == std::string_view::npos) {
            step.index = SDL_GameControllerGetButtonFromString(name.c_str());
            if (step.index == SDL_CONTROLLER_BUTTON_INVALID) return false;
        } else {
            step.is_axis = true;
            step.index = SDL_GameControllerGetAxisFromString(name.c_str());
            if (step.index == SDL_CONTROLLER_AXIS_INVALID) return false;
            const std::string_view text = part.substr(eq + 1);
            const auto [end, ec] =
                std::from_chars(text.data(), text.data() + text.size(), step.value);
            // The whole text must be a number that fits Sint16, which apply() casts to: "12x"
            // stops early and 40000 is out of range, so both are refused.
            if (ec != std::errc() || end != text.data() + text.size() || step.value < -32768 ||
                step.value > 32767)
                return false;
        }
        steps.push_back(step);
    }
    return true;
}

}  // namespace

std::unique_ptr<VirtualPad> VirtualPad::attach(Kind kind, RumbleHook hook) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return nullptr;
    std::unique_ptr<VirtualPad> pad(new VirtualPad);
    pad->hook_ = std::make_unique<Hook>(Hook{std::move(hook)});
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = Uint16(kind == Kind::gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER
                                             : SDL_JOYSTICK_TYPE_FLIGHT_STICK);
    // With SDL's full counts, the controller button and axis numbers found by parse() serve
    // directly as joystick indices.
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = kind == Kind::gamepad ? "Virtual Gamepad" : "Virtual Flight Stick";
    desc.userdata = pad->hook_.get();
    desc.Rumble = on_rumble;
    pad->device_index_ = SDL_JoystickAttachVirtualEx(&desc);
    if (pad->device_index_ < 0) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return nullptr;
    }
    // The index holds only until the device list changes, so the lasting id is fetched at once.
    pad->instance_ = SDL_JoystickGetDeviceInstanceID(pad->device_index_);
    return pad;
}

VirtualPad::~VirtualPad() {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance_) SDL_JoystickDetachVirtual(i);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool VirtualPad::valid_spec(const std::string& spec) {
    std::vector<Step> steps;
    return parse(spec, steps);
}

bool VirtualPad::apply(const std::string& spec, bool on) {
    std::vector<Step> steps;
    if (!parse(spec, steps)) return false;
    // A handle held only meanwhile: one kept open would keep the controller's rumble running
    // after the hub closed it. The virtual device keeps the values.
    int index = -1;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance_) index = i;
    SDL_Joystick* js = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (js == nullptr) return false;
    // Switching off ignores the given value: "leftx=-32768" sets -32768 when on and 0 when off.
    // Buttons and axes the spec does not name keep their state.
    for (const Step& s : steps) {
        if (s.is_axis)
            SDL_JoystickSetVirtualAxis(js, s.index, Sint16(on ? s.value : 0));
        else
            SDL_JoystickSetVirtualButton(js, s.index, Uint8(on ? 1 : 0));
    }
    SDL_JoystickClose(js);
    return true;
}

}  // namespace platform
