#pragma once
// The viewer's input capture: the one gate every local input event passes on its way to the host,
// the key sending with its paste hold, and the view's handlers for the widget's input records.
// Main thread only, except where said.
#include <cstdint>
#include <span>
#include <vector>

#include "desk/key_state.h"
#include "platform/view_input.h"
#include "zn/zn.h"

struct zv;

namespace desk {

class ZVView;

// The context's record of what is held on the host and what a paste holds back.
struct InputMarks {
    uint8_t keys[256] = {};  // per usage: 1 while the host has it down
    int keys_held = 0;
    int32_t paste_hold = 0;  // the active hold's generation; 0: none
    int32_t paste_last = 0;
    std::vector<InputEvent> held_back;
};

inline constexpr uint32_t kNoPosition = 0xffff;
inline constexpr uint64_t kPasteWaitUs = 700'000;
inline constexpr uint64_t kCapsTapDelayUs = 200'000;
inline constexpr uint32_t kRightShiftTapMs = 400;

// The gate: 0 when the event went to the endpoint, 1 when it was dropped (view only, or a
// pointer move while an agent drives).
int zv_input(zv* v, const InputEvent& event);
// Key strokes to the host in order, held back while a paste waits for the host's clipboard.
void send_kb(zv* v, std::span<const KeyStroke> strokes);
// Ctrl+V or Super+V (`mods` as below): a text copied here goes to the host before the keys.
void paste_coming(ZVView& view, int usage, uint32_t mods);
// The "local-input" check before a click, key or scroll of the person at this computer.
void local_input_check(zv* v);

// The modifier usages (bit i: usage 0xE0 + i) an X event shows: each modifier key's own state
// (`down`, bits as above, after the event) and the event's mask; a mask bit with neither key of
// its pair down counts both down.
uint32_t modifiers_shown(const platform::ViewInput& e, uint32_t down);

// The view's handlers (main thread): true when the view took the input.
bool view_key(ZVView& view, const platform::ViewInput& e);
bool view_pointer(ZVView& view, const platform::ViewInput& e);
void view_focus(ZVView& view, const platform::ViewInput& e);
// A left-button drag at (x, y): tells the host when it leaves the picture or comes back.
void drag_out_check(ZVView& view, double x, double y);
// Game mouse: capture, and letting the captured pointer go.
void hold(ZVView& view);
void sync_mods(ZVView& view, const platform::ViewInput& e);

}  // namespace desk
