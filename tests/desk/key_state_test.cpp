/*
 * Checks how key presses and releases on the viewer's keyboard become the strokes sent to a remote
 * host. A KeyState is set up with kb_init, then told the host's kind and whether a terminal has
 * the focus there; each action goes through kb_key, and the strokes it returns are compared as
 * text. Because the state remembers what is held, the order of the actions matters. Further tests
 * cover letting go of all keys, catching up with modifiers released unnoticed, and reading the
 * host's kind and terminal names from strings.
 */
#include "desk/key_state.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "desk/key_codes.h"
#include "platform/headless/desktop.h"
#include "platform/keys.h"

namespace {

using desk::KeyStroke;

// HID usages of the keys pressed in the tests. In the expected strokes they appear as two hex
// digits, so kLCmd is E3.
constexpr int kA = 0x04, kC = 0x06, kV = 0x19, kCaps = 0x39;
constexpr int kLCtrl = 0xE0, kLShift = 0xE1, kLCmd = 0xE3, kRCtrl = 0xE4, kRCmd = 0xE7;

// A key action of a scenario and the strokes it must send, written "E0+ E1+ 06+" ("-" = up).
struct Step {
    // The key as pressed locally, before it is mapped for the host: kLCmd may come out as E0.
    int usage;
    bool down;
    // The exact strokes in order; an empty string means that nothing may be sent.
    const char* want;
};

// Writes strokes in the notation of Step::want, with one space between them and none at the ends,
// so that whole sequences compare as strings. With n = 0 the result is empty.
std::string show(const KeyStroke* s, int n) {
    std::string out;
    // A space, two hex digits, the sign and the closing zero take 5 bytes, so 8 are enough for a
    // usage of up to FF.
    char buf[8];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02X%c", i ? " " : "", s[i].key, s[i].down ? '+' : '-');
        out += buf;
    }
    return out;
}

// A host setup and the actions played on it in order, all against one KeyState, so each step
// depends on those before it.
struct Scenario {
    const char* name;
    int remote_os;
    bool terminal;
    std::vector<Step> steps;
};

// Gives each test a fresh state with Linux as the local system. Tests set remote_os and terminal
// themselves.
class KeyStateTest : public ::testing::Test {
  protected:
    void SetUp() override { desk::kb_init(ks_, platform::kOsLinux); }
    // Sends one key action and returns its strokes as text. A single action may give more than one
    // stroke: in a Linux terminal Command-C gives E1+ 06+.
    std::string key(int usage, bool down) {
        std::array<KeyStroke, desk::kKeyStrokesMax> out{};
        const int n = desk::kb_key(ks_, usage, down, out);
        return show(out.data(), n);
    }
    desk::KeyState ks_{};
};

TEST_F(KeyStateTest, Scenarios) {
    // Several local keys may hold one remote key. In the first scenario left Command and left
    // Control both map to E0, whose count goes 1, 2, 1, 0, and strokes are sent only on the way
    // from 0 to 1 and from 1 to 0. In the terminal scenarios Shift is added around the letter only
    // if Command alone stands for Control and no real Shift is down.
    const Scenario kScenarios[] = {
        {"windows host: both left Command and Control hold one Control",
         platform::kOsWindows,
         false,
         {{kLCmd, true, "E0+"}, {kLCtrl, true, ""}, {kLCmd, false, ""}, {kLCtrl, false, "E0-"}}},
        {"linux terminal: Command-C is Control-Shift-C",
         platform::kOsLinux,
         true,
         {{kLCmd, true, "E0+"},
          {kC, true, "E1+ 06+"},
          {kC, false, "06- E1-"},
          {kLCmd, false, "E0-"}}},
        {"linux terminal: Command-V with Control also down adds no Shift",
         platform::kOsLinux,
         true,
         {{kLCtrl, true, "E0+"}, {kLCmd, true, ""}, {kV, true, "19+"}, {kV, false, "19-"}}},
        {"linux terminal: real Shift stays down until both let go",
         platform::kOsLinux,
         true,
         {{kLShift, true, "E1+"},
          {kLCmd, true, "E0+"},
          {kV, true, "19+"},
          {kV, false, "19-"},
          {kLShift, false, "E1-"}}},
        {"linux, no terminal: Command-C is Control-C",
         platform::kOsLinux,
         false,
         {{kLCmd, true, "E0+"}, {kC, true, "06+"}, {kC, false, "06-"}}},
        {"right Command stays a Command key towards a PC",
         platform::kOsWindows,
         true,
         {{kRCmd, true, "E7+"}, {kC, true, "06+"}, {kRCmd, false, "E7-"}}},
        {"mac host: Command stays Command, even in a terminal",
         platform::kOsMac,
         true,
         {{kLCmd, true, "E3+"}, {kC, true, "06+"}, {kC, false, "06-"}, {kLCmd, false, "E3-"}}},
        {"repeat towards windows is sent again, but not for locks and modifiers",
         platform::kOsWindows,
         false,
         {{kA, true, "04+"},
          {kA, true, "04+"},
          {kCaps, true, "39+"},
          {kCaps, true, ""},
          {kLCmd, true, "E0+"},
          {kLCmd, true, ""},
          {0x47, true, "47+"},
          {0x47, true, ""}}},
        {"repeat towards linux is left to the host",
         platform::kOsLinux,
         false,
         {{kA, true, "04+"}, {kA, true, ""}, {kA, false, "04-"}}},
        {"unknown host repeats and maps Command",
         platform::kOsUnknown,
         false,
         {{kA, true, "04+"}, {kA, true, "04+"}, {kLCmd, true, "E0+"}}},
        {"a key up that was never down, and usages out of range, send nothing",
         platform::kOsWindows,
         false,
         {{kA, false, ""}, {0, true, ""}, {256, true, ""}, {-1, false, ""}}},
    };
    for (const auto& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        // Some scenarios end with keys still down, so the state has to be cleared before the next
        // one. The host's kind and the terminal flag are set after this call, which takes only the
        // local system.
        desk::kb_init(ks_, platform::kOsLinux);
        ks_.remote_os = sc.remote_os;
        ks_.terminal = sc.terminal;
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            // Adds the step's index to the scenario's name in a failure.
            SCOPED_TRACE(i);
            EXPECT_EQ(sc.steps[i].want, key(sc.steps[i].usage, sc.steps[i].down));
        }
    }
}

// The Command key is held as what it was pressed as, even when the host's kind arrives between
// press and release.
TEST_F(KeyStateTest, ReleaseUsesTheUsageOfThePress) {
    ks_.remote_os = platform::kOsMac;
    EXPECT_EQ("E3+", key(kLCmd, true));
    // From here a new press of Command would be sent as E0. The release must still be E3-, or the
    // host would keep E3 down.
    ks_.remote_os = platform::kOsWindows;
    EXPECT_EQ("E3-", key(kLCmd, false));
    EXPECT_EQ(0, ks_.press_count[0xE3]);
    // E0 was never pressed, so its count must not be touched by the release.
    EXPECT_EQ(0, ks_.press_count[0xE0]);
}

TEST_F(KeyStateTest, ReleaseAllLetsGoOfEverythingOnce) {
    ks_.remote_os = platform::kOsLinux;
    ks_.terminal = 1;
    key(kLCtrl, true);
    key(kLCmd, true);  // also Control: counted twice
    key(kLShift, true);
    key(kA, true);
    // Sized for a release of everything, which can take more strokes than one key action.
    std::array<KeyStroke, desk::kReleaseStrokesMax> out{};
    const int n = desk::kb_release_all(ks_, out);
    // Left Control goes up first but Left Command still holds Control.
    EXPECT_EQ("04- E1- E0-", show(out.data(), n));
    // Both arrays must be empty: an entry left in held would make a later press look like a
    // repeat, and a count left over would swallow the next stroke of that usage.
    for (int u = 0; u < 256; ++u) {
        ASSERT_EQ(0, ks_.held[u]);
        ASSERT_EQ(0, ks_.press_count[u]);
    }
    // With nothing held any more, a second call returns no strokes.
    EXPECT_EQ(0, desk::kb_release_all(ks_, out));
}

// Left Command and C are down, and the host also holds a Shift that no local key stands for.
// Releasing C has to take that Shift with it, or it would stay down on the host.
TEST_F(KeyStateTest, ReleaseAllUndoesAnAddedShift) {
    ks_.remote_os = platform::kOsLinux;
    ks_.terminal = 1;
    key(kLCmd, true);
    key(kC, true);
    std::array<KeyStroke, desk::kReleaseStrokesMax> out{};
    const int n = desk::kb_release_all(ks_, out);
    EXPECT_EQ("06- E1- E0-", show(out.data(), n));
    // The flag is kept per pressed key, here C, and must be cleared along with the key.
    EXPECT_EQ(0, ks_.shift_added[kC]);
}

TEST_F(KeyStateTest, SyncModsReleasesOnlyModifiersNoLongerDown) {
    ks_.remote_os = platform::kOsWindows;
    key(kLShift, true);
    key(kRCtrl, true);
    key(kLCmd, true);
    key(kA, true);
    std::array<KeyStroke, desk::kSyncStrokesMax> out{};
    // Right Control (bit 4) is still down locally; the rest went up behind our back.
    const uint32_t mask = 1u << (kRCtrl % 32);
    // The mask has one bit per modifier, the usage modulo 32: E0 to E7 give bits 0 to 7, and E4 =
    // 228 gives 4. Left Command goes up as E0, the usage it was pressed as towards Windows.
    const int n = desk::kb_sync_mods(ks_, mask, out);
    EXPECT_EQ("E1- E0-", show(out.data(), n));
    // held is indexed by the local key and stores the usage that was sent for it, with 0 for a key
    // that is up. The A key stays held because the call deals with modifiers only.
    EXPECT_EQ(kRCtrl, ks_.held[kRCtrl]);
    EXPECT_EQ(kA, ks_.held[kA]);
}

// A Linux viewer's Super key plays the Command key's part: from X key codes through the table
// its desktop names, Super-C reaches a Windows host as Control-C.
TEST(KeyStateOnLinux, SuperActsAsCommand) {
    platform::headless::HeadlessDesktopFacts desktop;
    const platform::KeyFacts facts = desktop.keys();
    desk::KeyState ks;
    desk::kb_init(ks, facts.os);
    ks.remote_os = platform::kOsWindows;
    // Evdev codes plus 8: KEY_LEFTMETA is 125 and KEY_C is 46.
    constexpr int kXSuperL = 133, kXC = 54;
    std::array<KeyStroke, desk::kKeyStrokesMax> out{};
    // Takes the whole path of a key: X key code to usage through the table named by facts.codes,
    // then usage to strokes.
    auto press = [&](int x_code, bool down) {
        const int n = desk::kb_key(ks, desk::local_key_to_hid(facts.codes, x_code), down, out);
        return show(out.data(), n);
    };
    EXPECT_EQ("E0+", press(kXSuperL, true));
    EXPECT_EQ("06+", press(kXC, true));
    EXPECT_EQ("06-", press(kXC, false));
    EXPECT_EQ("E0-", press(kXSuperL, false));
    // The local system and the host are kept apart: setting remote_os leaves the value given to
    // kb_init alone.
    EXPECT_EQ(platform::kOsLinux, ks.local_os);
}

// Names must match exactly, in lower case. Other spellings, an empty string and a null pointer
// give 0.
TEST(KeyNames, OsKinds) {
    EXPECT_EQ(1, desk::kb_os("linux"));
    EXPECT_EQ(2, desk::kb_os("windows"));
    EXPECT_EQ(3, desk::kb_os("mac"));
    EXPECT_EQ(0, desk::kb_os("Linux"));
    EXPECT_EQ(0, desk::kb_os("macos"));
    EXPECT_EQ(0, desk::kb_os(""));
    EXPECT_EQ(0, desk::kb_os(nullptr));
}

// Case does not matter, and a name such as XTerm counts because it contains a known word. The
// short name st counts alone or before a hyphen, but not as the start of stx.
TEST(KeyNames, Terminals) {
    struct Case {
        const char* name;
        int want;
    };
    // The word starts after 127 characters and is not found. These strings are named locals
    // because kCases keeps pointers into them.
    const std::string long_term = std::string(127, 'x') + "term";
    // 123 + 4 = 127 characters: the word just ends within that length and is found.
    const std::string cut_term = std::string(123, 'x') + "TERM";
    const Case kCases[] = {
        {"Alacritty", 1},
        {"org.gnome.Console", 1},
        {"st", 1},
        {"ST", 1},
        {"gnome-terminal-server", 1},
        {"XTerm", 1},
        {"kitty", 1},
        {"foot", 1},
        {"st-256color", 1},
        {"Firefox", 0},
        {"stx", 0},
        {"", 0},
        {nullptr, 0},
        {long_term.c_str(), 0},
        {cut_term.c_str(), 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(c.want, desk::kb_is_terminal(c.name));
    }
}

}  // namespace
