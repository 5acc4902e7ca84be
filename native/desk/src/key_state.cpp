/*
 * Turns local key events into the strokes to send, remembering what each physical key did. held[]
 * maps a key to the remote key it pressed, so its release undoes that one even if the options
 * changed meanwhile. press_count[] counts the physical keys holding one remote key. kb_init() must
 * come first; the calls that follow write into the caller's span and return the number of strokes.
 */
#include "desk/key_state.h"

#include <cstring>
#include <string_view>

#include "platform/keys.h"

namespace desk {
namespace {

constexpr int kLeftControl = 0xE0;
constexpr int kLeftShift = 0xE1;
constexpr int kLeftCommand = 0xE3;
constexpr int kRightControl = 0xE4;
constexpr int kRightCommand = 0xE7;
constexpr int kKeyC = 0x06;
constexpr int kKeyV = 0x19;

void emit(KeyStroke* out, int& n, int key, bool down) {
    // No bounds check here: one physical key going down or up adds at most two strokes, and the
    // span must have room.
    out[n++] = KeyStroke{static_cast<uint16_t>(key), static_cast<uint8_t>(down ? 1 : 0)};
}

bool held_as_control(const KeyState& s, int usage) {
    return s.held[usage] == kLeftControl || s.held[usage] == kRightControl;
}

// Command-C and Command-V become Control-Shift-C and -V in a host's terminal, where plain
// Control-C would interrupt the program instead of copying.
bool wants_terminal_shift(const KeyState& s, int usage) {
    if (!s.terminal_shift || !s.terminal || (usage != kKeyC && usage != kKeyV)) return false;
    const bool command_as_control =
        held_as_control(s, kLeftCommand) || held_as_control(s, kRightCommand);
    // With a real Control also down, no Shift is added.
    return command_as_control && s.held[kLeftControl] == 0 && s.held[kRightControl] == 0;
}

void press(KeyState& s, int key, KeyStroke* out, int& n) {
    // Left Control and a remapped Left Command both press 0xE0: the second press sends nothing,
    // and the up goes out when the last of the two is let go.
    if (s.press_count[key]++ == 0) emit(out, n, key, true);
}

void release(KeyState& s, int key, KeyStroke* out, int& n) {
    if (s.press_count[key] > 0 && --s.press_count[key] == 0) emit(out, n, key, false);
}

void key_down_new(KeyState& s, int usage, KeyStroke* out, int& n) {
    int remote = usage;
    bool may_shift = true;
    if (s.remote_os != platform::kOsMac && s.cmd_as_ctrl) {
        if (usage == kRightCommand)
            may_shift = false;
        else if (usage == kLeftCommand)
            remote = kLeftControl;
    }
    if (may_shift && wants_terminal_shift(s, usage)) {
        // Shift goes down before the key. It is counted like a real press, so a Shift the person
        // also holds stays down when this one is released.
        press(s, kLeftShift, out, n);
        s.shift_added[usage] = 1;
    }
    press(s, remote, out, n);
    s.held[usage] = static_cast<uint16_t>(remote);
}

bool repeats(const KeyState& s, int usage) {
    // Modifiers and the three listed keys send a single down however long they are held.
    if (usage == 0x39 || usage == 0x47 || usage == 0x53 || usage >= 0xE0) return false;
    return !(s.linux_repeats && s.remote_os == platform::kOsLinux);
}

void key_up(KeyState& s, int usage, KeyStroke* out, int& n) {
    // An up without a known down is ignored, which lets the release and sync loops try keys that
    // are not held.
    if (s.held[usage] == 0) return;
    release(s, s.held[usage], out, n);
    if (s.shift_added[usage]) {
        release(s, kLeftShift, out, n);
        s.shift_added[usage] = 0;
    }
    s.held[usage] = 0;
}

}  // namespace

void kb_init(KeyState& s, int local_os) {
    std::memset(&s, 0, sizeof s);
    s.local_os = local_os;
    s.cmd_as_ctrl = 1;
    s.terminal_shift = 1;
    s.linux_repeats = 1;
}

int kb_os(const char* text) {
    if (text == nullptr) return platform::kOsUnknown;
    const std::string_view t(text);
    if (t == "linux") return platform::kOsLinux;
    if (t == "windows") return platform::kOsWindows;
    if (t == "mac") return platform::kOsMac;
    return platform::kOsUnknown;
}

int kb_is_terminal(const char* app_name) {
    if (app_name == nullptr || app_name[0] == '\0') return 0;
    char low[128];
    size_t len = 0;
    // Longer names are cut at 127 characters. The view below carries its length, so no terminator
    // is needed.
    for (; len < 127 && app_name[len] != '\0'; ++len) {
        const char c = app_name[len];
        low[len] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view name(low, len);
    // Compared whole, because as a part it would match names such as "system".
    if (name == "st") return 1;
    static constexpr std::string_view kParts[] = {
        "term",  "rxvt",       "konsole", "kitty", "alacritty",         "tilix",
        "guake", "tilda",      "yakuake", "kgx",   "org.gnome.console", "ptyxis",
        "foot",  "st-256color"};
    for (auto part : kParts) {
        if (name.find(part) != std::string_view::npos) return 1;
    }
    return 0;
}

int kb_key(KeyState& s, int usage, bool down, std::span<KeyStroke, kKeyStrokesMax> out) {
    if (usage < 1 || usage > 255) return 0;
    int n = 0;
    if (!down) {
        key_up(s, usage, out.data(), n);
    } else if (s.held[usage] == 0) {
        key_down_new(s, usage, out.data(), n);
    } else if (repeats(s, usage)) {
        // A repeat leaves press_count alone, so one up still ends the press.
        emit(out.data(), n, s.held[usage], true);
    }
    return n;
}

int kb_release_all(KeyState& s, std::span<KeyStroke, kReleaseStrokesMax> out) {
    int n = 0;
    for (int usage = 1; usage <= 255; ++usage) key_up(s, usage, out.data(), n);
    return n;
}

int kb_sync_mods(KeyState& s, uint32_t mods_down, std::span<KeyStroke, kSyncStrokesMax> out) {
    int n = 0;
    for (int i = 0; i < 8; ++i) {
        // Bit i stands for usage 0xE0 + i. A mask of 2 keeps Left Shift and releases the other
        // modifiers still held; a set bit never presses a key.
        if ((mods_down & (1u << i)) == 0) key_up(s, 0xE0 + i, out.data(), n);
    }
    return n;
}

}  // namespace desk
