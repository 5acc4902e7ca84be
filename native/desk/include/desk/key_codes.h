#pragma once
// Keys cross the wire as USB HID usages of the Keyboard/Keypad page, whatever the two computers
// are. These tables translate usages to and from local key codes: macOS virtual key codes and X
// key codes (the Linux evdev code plus 8). Where several codes share a usage, or several usages a
// code, the first pair of the table wins in both directions.
#include <cstdint>
#include <span>

#include "platform/keys.h"

namespace desk {

struct KeyPair {
    uint8_t code;  // local key code
    uint8_t hid;   // HID usage
};

// The 101 pairs of macOS virtual key code and usage.
std::span<const KeyPair> mac_keys();
// The pairs of X key code and usage, in usage order.
std::span<const KeyPair> x_keys();

// The usage of a macOS key code; 0 when it has none.
int mac_vk_to_hid(int vk);
// The macOS key code of a usage; -1 when it has none.
int hid_to_mac_vk(int usage);
// The usage of an X key code; 0 when it has none.
int x_keycode_to_hid(int keycode);
// The X key code of a usage; -1 when it has none.
int hid_to_x_keycode(int usage);

// The same through the table of the given key code set.
int local_key_to_hid(platform::KeyCodeSet set, int code);
int hid_to_local_key(platform::KeyCodeSet set, int usage);

}  // namespace desk
