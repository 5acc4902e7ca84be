#pragma once
// The viewer's key state: which remote key each local key is held as, how many local keys hold
// each remote key, and the rules that make the viewer's shortcuts work on the host. The
// Command key of a Mac keyboard and the Super key of a PC keyboard are the same usage (0xE3,
// right 0xE7), so "Command" below stands for both.
//
// Not thread-safe: one owner (the viewer's input path) calls every function.
#include <cstdint>
#include <span>

namespace desk {

struct KeyStroke {
    uint16_t key;  // HID usage
    uint8_t down;  // 1 pressed, 0 released
};

struct KeyState {
    int32_t local_os;   // this viewer's kind (platform::OsKind)
    int32_t remote_os;  // the host's kind, 0 until it says
    // Rule switches; kb_init turns all three on.
    int32_t cmd_as_ctrl;       // towards a host that is not a Mac, Left Command acts as Control
    int32_t terminal_shift;    // Command-C and Command-V add Shift when a terminal is in front
    int32_t linux_repeats;     // a Linux host repeats held keys itself: no repeats are sent
    int32_t terminal;          // the host reports a terminal in front
    uint16_t held[256];        // per local usage: the remote usage it is pressed as, 0 = up
    uint8_t shift_added[256];  // per local usage: its press added a Left Shift
    uint8_t press_count[256];  // per remote usage: how many local keys hold it
};

// Room a caller gives each call: up to two strokes per key.
inline constexpr size_t kKeyStrokesMax = 2;
inline constexpr size_t kReleaseStrokesMax = 510;
inline constexpr size_t kSyncStrokesMax = 16;

// Zeroes the state, stores the local kind and turns the rules on.
void kb_init(KeyState& s, int local_os);

// "linux" 1, "windows" 2, "mac" 3 (exact); anything else and null 0.
int kb_os(const char* text);

// 1 when the application name (null allowed) is that of a terminal emulator.
int kb_is_terminal(const char* app_name);

// One local key change (usage 1..255; others do nothing). Writes the strokes to send and returns
// their number (0..2).
int kb_key(KeyState& s, int usage, bool down, std::span<KeyStroke, kKeyStrokesMax> out);

// Lets go of every held key, in ascending local usage order; returns the number of strokes.
int kb_release_all(KeyState& s, std::span<KeyStroke, kReleaseStrokesMax> out);

// Lets go of the held modifiers that are no longer down locally. Bit i of mods_down stands for
// usage 0xE0 + i.
int kb_sync_mods(KeyState& s, uint32_t mods_down, std::span<KeyStroke, kSyncStrokesMax> out);

}  // namespace desk
