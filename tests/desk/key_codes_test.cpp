/*
 * Checks the tables that translate local key codes to USB HID usages and back, one for macOS
 * virtual key codes and one for X key codes. The expected pairs are written out by key name, so a
 * wrong row fails with the name of its key. Lookups towards HID answer 0 when there is no usage,
 * and lookups from HID answer -1 when there is no key. The last test joins both tables through the
 * usage, the path a Mac key takes to a Linux host.
 */
#include "desk/key_codes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

namespace {

using desk::hid_to_mac_vk;
using desk::hid_to_x_keycode;
using desk::mac_vk_to_hid;
using desk::x_keycode_to_hid;

// One expected pair. In kMacNamed the code is the macOS virtual key code as the lookup takes it;
// in kXNamed it is the kernel's evdev code, and the test adds 8 to reach the X key code. One usage
// can carry different names in the two tables: 0x49 is Help on the Mac and INSERT on X, and 0x53
// is KeypadClear on the Mac and NUMLOCK on X.
struct Named {
    // Used only to label a failure.
    const char* name;
    int code;
    int hid;
};

// macOS virtual key codes by their system names.
constexpr Named kMacNamed[] = {
    {"ANSI_A", 0x00, 0x04},
    {"ANSI_Z", 0x06, 0x1D},
    {"ANSI_1", 0x12, 0x1E},
    {"ANSI_0", 0x1D, 0x27},
    {"Return", 0x24, 0x28},
    {"Escape", 0x35, 0x29},
    {"Delete", 0x33, 0x2A},
    {"Tab", 0x30, 0x2B},
    {"Space", 0x31, 0x2C},
    {"ANSI_Grave", 0x32, 0x35},
    {"ANSI_Slash", 0x2C, 0x38},
    {"CapsLock", 0x39, 0x39},
    {"F1", 0x7A, 0x3A},
    {"F4", 0x76, 0x3D},
    {"F12", 0x6F, 0x45},
    {"Help", 0x72, 0x49},
    {"ForwardDelete", 0x75, 0x4C},
    {"PageDown", 0x79, 0x4E},
    {"RightArrow", 0x7C, 0x4F},
    {"UpArrow", 0x7E, 0x52},
    {"ANSI_KeypadClear", 0x47, 0x53},
    {"KeypadDivide", 0x4B, 0x54},
    {"KeypadEnter", 0x4C, 0x58},
    {"Keypad0", 0x52, 0x62},
    {"KeypadDecimal", 0x41, 0x63},
    {"ISO_Section", 0x0A, 0x64},
    {"Control", 0x3B, 0xE0},
    {"Shift", 0x38, 0xE1},
    {"Option", 0x3A, 0xE2},
    {"Command", 0x37, 0xE3},
    {"RightControl", 0x3E, 0xE4},
    {"RightShift", 0x3C, 0xE5},
    {"RightOption", 0x3D, 0xE6},
    {"RightCommand", 0x36, 0xE7},
};

// These rows are a sample of the Mac table; the next test covers the rest by round trip. Both
// directions are checked, since a row with the right usage could still be shadowed on the way
// back.
TEST(KeyCodes, MacTableByKeyName) {
    for (const auto& k : kMacNamed) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.hid, mac_vk_to_hid(k.code));
        EXPECT_EQ(k.code, hid_to_mac_vk(k.hid));
    }
}

// The size is fixed at 101 pairs, so adding or removing a Mac key means changing the three counts
// here.
TEST(KeyCodes, MacTableIsOneToOneAndHasNoPrintScreen) {
    ASSERT_EQ(101u, desk::mac_keys().size());
    // Sets drop duplicates: if two pairs shared a code or a usage, the set would end up smaller
    // than 101.
    std::set<int> codes, usages;
    for (const auto& p : desk::mac_keys()) {
        codes.insert(p.code);
        usages.insert(p.hid);
        EXPECT_EQ(p.hid, mac_vk_to_hid(p.code));
        EXPECT_EQ(p.code, hid_to_mac_vk(p.hid));
    }
    EXPECT_EQ(101u, codes.size());
    EXPECT_EQ(101u, usages.size());
    EXPECT_EQ(0, mac_vk_to_hid(0x3F));  // Fn has no usage
    EXPECT_EQ(0, mac_vk_to_hid(0x69));  // F13
    // -1 and 256 lie just outside the range of a byte and must be answered with 0 like an unknown
    // code.
    EXPECT_EQ(0, mac_vk_to_hid(-1));
    EXPECT_EQ(0, mac_vk_to_hid(256));
    // Usages that exist on X or PC keyboards but have no Mac key: in the X tables below they are
    // the ISO hash key, SYSRQ, SCROLLLOCK, PAUSE, COMPOSE and F13.
    for (int no_key : {0x32, 0x46, 0x47, 0x48, 0x65, 0x68}) {
        SCOPED_TRACE(no_key);
        EXPECT_EQ(-1, hid_to_mac_vk(no_key));
    }
    // The answer for no key has to be -1 and not 0, because 0 is the virtual key code of the A
    // key.
    EXPECT_EQ(-1, hid_to_mac_vk(0));
    EXPECT_EQ(-1, hid_to_mac_vk(300));
}

// The X key code of each usage, written with the kernel's key names.
constexpr Named kXNamed[] = {
    {"A", KEY_A, 0x04},
    {"B", KEY_B, 0x05},
    {"C", KEY_C, 0x06},
    {"D", KEY_D, 0x07},
    {"E", KEY_E, 0x08},
    {"F", KEY_F, 0x09},
    {"G", KEY_G, 0x0A},
    {"H", KEY_H, 0x0B},
    {"I", KEY_I, 0x0C},
    {"J", KEY_J, 0x0D},
    {"K", KEY_K, 0x0E},
    {"L", KEY_L, 0x0F},
    {"M", KEY_M, 0x10},
    {"N", KEY_N, 0x11},
    {"O", KEY_O, 0x12},
    {"P", KEY_P, 0x13},
    {"Q", KEY_Q, 0x14},
    {"R", KEY_R, 0x15},
    {"S", KEY_S, 0x16},
    {"T", KEY_T, 0x17},
    {"U", KEY_U, 0x18},
    {"V", KEY_V, 0x19},
    {"W", KEY_W, 0x1A},
    {"X", KEY_X, 0x1B},
    {"Y", KEY_Y, 0x1C},
    {"Z", KEY_Z, 0x1D},
    {"1", KEY_1, 0x1E},
    {"2", KEY_2, 0x1F},
    {"3", KEY_3, 0x20},
    {"4", KEY_4, 0x21},
    {"5", KEY_5, 0x22},
    {"6", KEY_6, 0x23},
    {"7", KEY_7, 0x24},
    {"8", KEY_8, 0x25},
    {"9", KEY_9, 0x26},
    {"0", KEY_0, 0x27},
    {"ENTER", KEY_ENTER, 0x28},
    {"ESC", KEY_ESC, 0x29},
    {"BACKSPACE", KEY_BACKSPACE, 0x2A},
    {"TAB", KEY_TAB, 0x2B},
    {"SPACE", KEY_SPACE, 0x2C},
    {"MINUS", KEY_MINUS, 0x2D},
    {"EQUAL", KEY_EQUAL, 0x2E},
    {"LEFTBRACE", KEY_LEFTBRACE, 0x2F},
    {"RIGHTBRACE", KEY_RIGHTBRACE, 0x30},
    {"BACKSLASH", KEY_BACKSLASH, 0x31},
    {"SEMICOLON", KEY_SEMICOLON, 0x33},
    {"APOSTROPHE", KEY_APOSTROPHE, 0x34},
    {"GRAVE", KEY_GRAVE, 0x35},
    {"COMMA", KEY_COMMA, 0x36},
    {"DOT", KEY_DOT, 0x37},
    {"SLASH", KEY_SLASH, 0x38},
    {"CAPSLOCK", KEY_CAPSLOCK, 0x39},
    {"F1", KEY_F1, 0x3A},
    {"F2", KEY_F2, 0x3B},
    {"F3", KEY_F3, 0x3C},
    {"F4", KEY_F4, 0x3D},
    {"F5", KEY_F5, 0x3E},
    {"F6", KEY_F6, 0x3F},
    {"F7", KEY_F7, 0x40},
    {"F8", KEY_F8, 0x41},
    {"F9", KEY_F9, 0x42},
    {"F10", KEY_F10, 0x43},
    {"F11", KEY_F11, 0x44},
    {"F12", KEY_F12, 0x45},
    {"SYSRQ", KEY_SYSRQ, 0x46},
    {"SCROLLLOCK", KEY_SCROLLLOCK, 0x47},
    {"PAUSE", KEY_PAUSE, 0x48},
    {"INSERT", KEY_INSERT, 0x49},
    {"HOME", KEY_HOME, 0x4A},
    {"PAGEUP", KEY_PAGEUP, 0x4B},
    {"DELETE", KEY_DELETE, 0x4C},
    {"END", KEY_END, 0x4D},
    {"PAGEDOWN", KEY_PAGEDOWN, 0x4E},
    {"RIGHT", KEY_RIGHT, 0x4F},
    {"LEFT", KEY_LEFT, 0x50},
    {"DOWN", KEY_DOWN, 0x51},
    {"UP", KEY_UP, 0x52},
    {"NUMLOCK", KEY_NUMLOCK, 0x53},
    {"KPSLASH", KEY_KPSLASH, 0x54},
    {"KPASTERISK", KEY_KPASTERISK, 0x55},
    {"KPMINUS", KEY_KPMINUS, 0x56},
    {"KPPLUS", KEY_KPPLUS, 0x57},
    {"KPENTER", KEY_KPENTER, 0x58},
    {"KP1", KEY_KP1, 0x59},
    {"KP2", KEY_KP2, 0x5A},
    {"KP3", KEY_KP3, 0x5B},
    {"KP4", KEY_KP4, 0x5C},
    {"KP5", KEY_KP5, 0x5D},
    {"KP6", KEY_KP6, 0x5E},
    {"KP7", KEY_KP7, 0x5F},
    {"KP8", KEY_KP8, 0x60},
    {"KP9", KEY_KP9, 0x61},
    {"KP0", KEY_KP0, 0x62},
    {"KPDOT", KEY_KPDOT, 0x63},
    {"102ND", KEY_102ND, 0x64},
    {"COMPOSE", KEY_COMPOSE, 0x65},
    {"POWER", KEY_POWER, 0x66},
    {"KPEQUAL", KEY_KPEQUAL, 0x67},
    {"F13", KEY_F13, 0x68},
    {"F14", KEY_F14, 0x69},
    {"F15", KEY_F15, 0x6A},
    {"F16", KEY_F16, 0x6B},
    {"F17", KEY_F17, 0x6C},
    {"F18", KEY_F18, 0x6D},
    {"F19", KEY_F19, 0x6E},
    {"F20", KEY_F20, 0x6F},
    {"F21", KEY_F21, 0x70},
    {"F22", KEY_F22, 0x71},
    {"F23", KEY_F23, 0x72},
    {"F24", KEY_F24, 0x73},
    {"OPEN", KEY_OPEN, 0x74},
    {"HELP", KEY_HELP, 0x75},
    {"PROPS", KEY_PROPS, 0x76},
    {"FRONT", KEY_FRONT, 0x77},
    {"STOP", KEY_STOP, 0x78},
    {"AGAIN", KEY_AGAIN, 0x79},
    {"UNDO", KEY_UNDO, 0x7A},
    {"CUT", KEY_CUT, 0x7B},
    {"COPY", KEY_COPY, 0x7C},
    {"PASTE", KEY_PASTE, 0x7D},
    {"FIND", KEY_FIND, 0x7E},
    {"MUTE", KEY_MUTE, 0x7F},
    {"VOLUMEUP", KEY_VOLUMEUP, 0x80},
    {"VOLUMEDOWN", KEY_VOLUMEDOWN, 0x81},
    {"KPCOMMA", KEY_KPCOMMA, 0x85},
    {"RO", KEY_RO, 0x87},
    {"KATAKANAHIRAGANA", KEY_KATAKANAHIRAGANA, 0x88},
    {"YEN", KEY_YEN, 0x89},
    {"HENKAN", KEY_HENKAN, 0x8A},
    {"MUHENKAN", KEY_MUHENKAN, 0x8B},
    {"KPJPCOMMA", KEY_KPJPCOMMA, 0x8C},
    {"HANGEUL", KEY_HANGEUL, 0x90},
    {"HANJA", KEY_HANJA, 0x91},
    {"KATAKANA", KEY_KATAKANA, 0x92},
    {"HIRAGANA", KEY_HIRAGANA, 0x93},
    {"ZENKAKUHANKAKU", KEY_ZENKAKUHANKAKU, 0x94},
    {"KPLEFTPAREN", KEY_KPLEFTPAREN, 0xB6},
    {"KPRIGHTPAREN", KEY_KPRIGHTPAREN, 0xB7},
    {"LEFTCTRL", KEY_LEFTCTRL, 0xE0},
    {"LEFTSHIFT", KEY_LEFTSHIFT, 0xE1},
    {"LEFTALT", KEY_LEFTALT, 0xE2},
    {"LEFTMETA", KEY_LEFTMETA, 0xE3},
    {"RIGHTCTRL", KEY_RIGHTCTRL, 0xE4},
    {"RIGHTSHIFT", KEY_RIGHTSHIFT, 0xE5},
    {"RIGHTALT", KEY_RIGHTALT, 0xE6},
    {"RIGHTMETA", KEY_RIGHTMETA, 0xE7},
};

// X key codes on Linux are the evdev codes shifted up by 8: KEY_A is 30, so usage 0x04 gives 38,
// and 38 gives 0x04 again. The size check at the end makes a new pair in the X table fail until it
// gets a row in kXNamed, or one in kShared together with a higher number than 3.
TEST(KeyCodes, XTableIsEvdevPlusEightByKeyName) {
    for (const auto& k : kXNamed) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.code + 8, hid_to_x_keycode(k.hid));
        EXPECT_EQ(k.hid, x_keycode_to_hid(k.code + 8));
    }
    // Every pair of the table is one of the named keys or one of the shared usages below.
    EXPECT_EQ(std::size(kXNamed) + 3, desk::x_keys().size());
}

// Some usages have no X key of their own and borrow one. The X key code can go back to one usage
// only, so these pairs do not survive a round trip: 0x32 gives KEY_BACKSLASH + 8 = 51, and 51
// gives 0x31.
TEST(KeyCodes, XSharedKeysGoBackToTheUsualUsage) {
    struct Shared {
        const char* name;
        int hid;
        int evdev;
        // The usage the X key code goes back to, which differs from hid in each row.
        int back;
    };
    // The three rows here are the 3 added to the table size in the test above. Two of them borrow
    // KEY_DELETE, so 0x9C, 0xD8 and 0x4C all lead to the same X key code.
    constexpr Shared kShared[] = {
        {"ISO hash key", 0x32, KEY_BACKSLASH, 0x31},
        {"Clear", 0x9C, KEY_DELETE, 0x4C},
        {"keypad Clear", 0xD8, KEY_DELETE, 0x4C},
    };
    for (const auto& s : kShared) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.evdev + 8, hid_to_x_keycode(s.hid));
        EXPECT_EQ(s.back, x_keycode_to_hid(s.evdev + 8));
    }
}

TEST(KeyCodes, XKeysWithoutUsage) {
    EXPECT_EQ(0, x_keycode_to_hid(0));
    EXPECT_EQ(0, x_keycode_to_hid(8));  // evdev 0, reserved
    // A real key with a valid X key code, but the table holds no usage for it.
    EXPECT_EQ(0, x_keycode_to_hid(KEY_BRIGHTNESSUP + 8));
    // Negative and far too large codes must be answered with 0 as well.
    EXPECT_EQ(0, x_keycode_to_hid(-5));
    EXPECT_EQ(0, x_keycode_to_hid(1000));
    // The values up to 0xA0 fall in gaps of the table, 0xE8 is the first after the last modifier,
    // and 256 no longer fits in a byte.
    for (int no_key : {0, 1, 3, 0x82, 0x86, 0xA0, 0xE8, 0xFF, 256}) {
        SCOPED_TRACE(no_key);
        EXPECT_EQ(-1, hid_to_x_keycode(no_key));
    }
}

// Every key a Mac keyboard sends can be posted on a Linux host, and the local-code helpers pick
// the table of the key code set.
TEST(KeyCodes, EveryMacKeyHasAnXKeyAndTheSetPicksTheTable) {
    // Walks the whole Mac table, so a Mac key added without an X counterpart fails here.
    for (const auto& p : desk::mac_keys()) {
        SCOPED_TRACE(p.hid);
        const int x = hid_to_x_keycode(p.hid);
        // The lowest X key code is 8, so this also catches the -1 of a missing key.
        EXPECT_GE(x, 8);
        // The same usage must come back, so a Mac key may not sit on one of the borrowing usages
        // of kShared, such as 0x32.
        EXPECT_EQ(p.hid, x_keycode_to_hid(x));
    }
    using platform::KeyCodeSet;
    // The A key from both sides: virtual key code 0 and X key code 38 meet at usage 0x04. Here 0
    // is a valid input, not a missing key.
    EXPECT_EQ(0x04, desk::local_key_to_hid(KeyCodeSet::kMac, 0x00));
    EXPECT_EQ(0x04, desk::local_key_to_hid(KeyCodeSet::kX11, KEY_A + 8));
    // The way back for left Command: the same usage gives 0x37 on the Mac and 125 + 8 = 133 on X.
    EXPECT_EQ(0x37, desk::hid_to_local_key(KeyCodeSet::kMac, 0xE3));
    EXPECT_EQ(KEY_LEFTMETA + 8, desk::hid_to_local_key(KeyCodeSet::kX11, 0xE3));
}

}  // namespace
