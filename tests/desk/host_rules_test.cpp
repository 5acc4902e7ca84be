// The host's rules that run on virtual time or on texts: control messages, the game watch and the
// wallpaper's age.
#include <gtest/gtest.h>

#include <deque>

#include "desk/game_watch.h"
#include "desk/host_control.h"
#include "desk/host_wallpaper.h"

namespace {

using desk::HostControl;
using Act = HostControl::Act;

TEST(HostControl, NamesAndValues) {
    struct Case {
        const char* name;
        const char* value;
        bool input_off;
        Act act;
        std::string text;
        std::string id;
    };
    // A field id is the first word, without leading spaces, cut to 23 characters, and 0 when
    // empty. In layout-set the first word is cut to 15 characters and the id is read from what
    // follows: a 17-letter word leaves pq as the id, and the x is not reached. With input off,
    // layout is ignored but layout-set still acts. Names are matched by case, so Perms? is
    // unknown.
    const Case cases[] = {
        {"drag-out", "1", false, Act::drag_out, "", ""},
        {"drag-out", "0", false, Act::none, "", ""},
        {"field?", "  r17 rest", false, Act::field, "r17", ""},
        {"field?", "", false, Act::field, "0", ""},
        {"field?", "123456789012345678901234567", false, Act::field, "12345678901234567890123", ""},
        {"layout", "en-US xkb:us", false, Act::layout, "en-US xkb:us", ""},
        {"layout", "en-US xkb:us", true, Act::none, "", ""},
        {"layout-set", "de 42", true, Act::layout_set, "de", "42"},
        {"layout-set", "de", false, Act::layout_set, "de", "0"},
        {"layout-set", "abcdefghijklmnopq x", false, Act::layout_set, "abcdefghijklmno", "pq"},
        {"clip-set", "text 1a47e90b", false, Act::none, "", ""},
        {"crisp", "1", false, Act::none, "", ""},
        {"perms?", "1", false, Act::perms, "", ""},
        {"ctrl-alt-del", "", false, Act::ctrl_alt_del, "", ""},
        {"inspect?", "7 10 10 50 50", false, Act::inspect, "7 10 10 50 50", ""},
        {"agent", "", false, Act::agent, "", ""},
        {"Perms?", "1", false, Act::none, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        const HostControl got = desk::host_control(c.name, c.value, c.input_off, 0);
        EXPECT_EQ(got.act, c.act);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.id, c.id);
    }
}

TEST(HostControl, VideoAndDisplay) {
    EXPECT_TRUE(desk::host_control("video", "off", false, 0).paused);
    EXPECT_EQ(desk::host_control("video", "on", false, 0).act, Act::video);
    EXPECT_EQ(desk::host_control("video", "maybe", false, 0).act, Act::none);
    struct Case {
        const char* value;
        int32_t now;
        Act act;
        int32_t number;
    };
    // A value acts only when it differs from the current display. Text such as abc counts as 0,
    // which is a change from 1 but not from 0, while all and -2 do nothing here.
    for (const Case c : {Case{"1", 1, Act::none, 0}, Case{"abc", 1, Act::display, 0},
                         Case{"all", 1, Act::none, 0}, Case{"-2", 1, Act::none, 0},
                         Case{"2", 1, Act::display, 2}, Case{"abc", 0, Act::none, 0}}) {
        SCOPED_TRACE(c.value);
        const HostControl got = desk::host_control("display", c.value, false, c.now);
        EXPECT_EQ(got.act, c.act);
        EXPECT_EQ(got.number, c.number);
    }
}

TEST(GameWatch, APointerHiddenLongerThan150msIsHeld) {
    struct Step {
        uint64_t at_ms;
        bool hidden;
        // Unset when the tick has nothing new to tell, true when the pointer becomes held, and
        // false when it is let go.
        std::optional<bool> mouse;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Hidden first at 500 ms, the pointer is held at 700 because 200 ms have passed. At 600 only
    // 100 have, so nothing is told, and the return at 700 is silent too because no hold was
    // announced.
    const Case cases[] = {
        {"hidden for 100 ms", {{0, false, {}}, {500, true, {}}, {600, true, {}}, {700, false, {}}}},
        {"hidden for 200 ms",
         {{0, false, {}}, {500, true, {}}, {700, true, true}, {900, false, false}}},
        {"exactly 149 999 us", {{0, true, {}}, {149, true, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The watch remembers earlier ticks, so each case starts with a fresh one.
        desk::GameWatch w;
        for (const auto& s : c.steps) {
            SCOPED_TRACE(s.at_ms);
            // The step at 149 ms gets 999 us more, which makes 149,999 us, one short of the limit.
            const auto tick = desk::game_tick(
                w, 1'000'000 + s.at_ms * 1000 + (s.at_ms == 149 ? 999 : 0), s.hidden, {});
            EXPECT_EQ(tick.mouse_held, s.mouse);
        }
    }
}

TEST(GameWatch, TheFrontTextWaitsAQuarterSecondBetweenChanges) {
    desk::GameWatch w;
    // The tab in the title must come out as a space, because tabs separate the fields of the text.
    // The true gives the F at the end, and the second window's path under steamapps gives the S.
    platform::FrontWindow a{"org.app.A", "Doc\tone", "/usr/bin/a", true, 0, {}};
    platform::FrontWindow b{"org.app.B", "Two", "/home/u/.steam/steamapps/common/Game/game", false, 0, {}};
    struct Step {
        uint64_t at_us;
        const platform::FrontWindow* front;
        std::optional<std::string> sent;
    };
    // A change seen too early is not lost: the second window, in front from 200,000 us, is sent at
    // 250,000, when exactly a quarter second has passed since the first send.
    const Step steps[] = {
        {0, &a, std::string("org.app.A\tDoc one\t\tF")},
        {100'000, &a, {}},
        {200'000, &b, {}},  // 200 ms after the last send: later
        {249'999, &b, {}},
        {250'000, &b, std::string("org.app.B\tTwo\t\tS")},
        {300'000, &b, {}},  // unchanged
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at_us);
        EXPECT_EQ(desk::game_tick(w, 1'000'000 + s.at_us, false, *s.front).game_front, s.sent);
    }
}

TEST(GameWatch, FrontTextFields) {
    platform::FrontWindow f;
    EXPECT_EQ(desk::game_front_text(f, true), "") << "no application: empty";
    // The text is 128 bytes long and a cut at 127 would split the last character, so that
    // character is dropped whole and 126 bytes remain.
    f.app = std::string(126, 'a') + "\xc3\xa9";  // é crosses the 127th byte
    f.title = "t\r\n";
    f.program = "C:\\Program Files\\Epic Games\\X\\x.exe";
    // Both line-end characters of the title become spaces. The H comes from the true argument for
    // a hidden pointer, and the S from the program's path, here with backslashes.
    EXPECT_EQ(desk::game_front_text(f, true), std::string(126, 'a') + "\tt  \t\tHS");
}

TEST(HostWallpaper, AnOldPictureIsSentOnceMoreWhileANewOneIsMade) {
    base::ManualClock clock;
    int made = 0;
    // Background jobs are only queued here, so the test decides when a refresh is finished.
    std::deque<std::function<void()>> spawned;
    desk::HostWallpaper wp(
        [&](int side, size_t) {
            EXPECT_EQ(side, 640);
            // The last byte is the number of the making, so back() tells which picture was
            // returned.
            return std::optional<std::vector<uint8_t>>(
                std::vector<uint8_t>{0xFF, 0xD8, uint8_t(++made)});
        },
        [] { return std::optional<std::string>("x"); },
        [&](std::function<void()> job) { spawned.push_back(std::move(job)); }, clock);
    // The call returns nothing but starts the first refresh, as the queue shows.
    EXPECT_FALSE(wp.for_viewer()) << "nothing before the first refresh";
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_FALSE(wp.for_viewer());
    EXPECT_EQ(spawned.size(), 1u) << "one refresh at a time";
    spawned.front()();
    spawned.pop_front();
    // 600,000,000 us is 10 minutes to the microsecond, still within the limit; the single
    // microsecond added below passes it.
    clock.advance_us(600'000'000);
    EXPECT_EQ(wp.for_viewer()->back(), 1);
    EXPECT_TRUE(spawned.empty()) << "10 minutes old is not too old";
    clock.advance_us(1);
    EXPECT_EQ(wp.for_viewer()->back(), 1) << "the old one still goes";
    ASSERT_EQ(spawned.size(), 1u);
    spawned.front()();
    EXPECT_EQ(wp.for_viewer()->back(), 2);
}

TEST(HostWallpaper, TheOwnPictureIsKeptUntilTheFileOrTheRoomChanges) {
    base::ManualClock clock;
    std::string id = "/w.jpg|1|100";
    std::vector<size_t> limits;
    desk::HostWallpaper wp(
        [&](int side, size_t limit) {
            EXPECT_EQ(side, 480);
            // Every making leaves an entry, so the list shows which calls were served from the
            // kept picture.
            limits.push_back(limit);
            return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(50, 7));
        },
        [&] { return std::optional<std::string>(id); }, [](std::function<void()>) {}, clock);
    uint8_t buf[64];
    EXPECT_EQ(wp.own(buf, sizeof buf), 50u);
    EXPECT_EQ(wp.own(buf, sizeof buf), 50u);
    EXPECT_EQ(wp.own(buf, 40), 0u) << "made for 40 bytes, and too big";
    id = "/w.jpg|2|100";
    EXPECT_EQ(wp.own(buf, sizeof buf), 50u);
    // The first call makes a picture for 64 bytes and the second reuses it. The call for 40 makes
    // another, whose 50 bytes do not fit, and the last makes one for 64 again after the file's id
    // has changed.
    EXPECT_EQ(limits, (std::vector<size_t>{64, 40, 64}));
    EXPECT_EQ(wp.own(nullptr, 10), 0u);
}

}  // namespace
