#pragma once
// Key facts of this computer: what kind of system it is (as the peers name it to each other) and
// which key codes its keyboard events carry. The tables that translate those codes live in desk.

namespace platform {

// The kinds a peer reports in the control message "os"; the numbers are part of the key state.
enum OsKind : int { kOsUnknown = 0, kOsLinux = 1, kOsWindows = 2, kOsMac = 3 };

// The local key codes of keyboard events and of posted key events.
enum class KeyCodeSet {
    kX11,  // X key codes: the Linux evdev code plus 8
    kMac,  // macOS virtual key codes
};

struct KeyFacts {
    OsKind os = kOsUnknown;
    KeyCodeSet codes = KeyCodeSet::kX11;
};

}  // namespace platform
