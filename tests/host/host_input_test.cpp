// Input injection on virtual time: positions mapped to the captured display, click counts, held
// modifiers and repeats, characters (and what is not one), scrolling, relative moves at the edge,
// input off and the dry run.
#include "host_sim.h"
#include "zh_state.h"

namespace hosttest {
namespace {

// Feeds events straight to the host's input callback and compares the exact list of actions the
// poster recorded, or the state kept in host->input. SetUp brings a session up and empties that
// list, so a test sees its own events alone. take hands the list over and leaves it empty, which
// lets one test check several steps in turn. Tests with fixed coordinates call geometry first,
// since positions are scaled from the picture to the display by it.
class Input : public HostSim {
  protected:
    void SetUp() override {
        start_host();
        bring_up();
        run(10 * kMs);
        input->events.clear();
    }
    // A 1920x1080 picture of a 1440x900 display at (100, 50).
    void geometry(int pw, int ph, platform::ScreenRect d) {
        // Picture size and display rectangle change together under the lock, so a reader holding
        // it cannot see one without the other.
        std::lock_guard hold(host->geometry_mu);
        host->geometry = {pw, ph, d};
    }
    std::vector<std::string> take() { return std::exchange(input->events, {}); }
};

TEST_F(Input, PicturePositionsLandOnTheDisplayAndStayOnIt) {
    geometry(1920, 1080, {100, 50, 1440, 900});
    struct Case {
        uint32_t x, y;
        const char* want;
    };
    // The scale is 1440/1920 = 0.75 across and 900/1080 down, plus the display's origin: 960 540
    // gives 720 + 100 and 450 + 50. The last pixel is 100 + 1440 - 1 = 1539 and 50 + 900 - 1 =
    // 949, where positions beyond the picture stop too.
    const Case cases[] = {{0, 0, "move 100 50"},
                          {65535, 65535, "move 1539 949"},
                          {960, 540, "move 820 500"},
                          {1919, 1079, "move 1539 949"}};
    for (const auto& c : cases) {
        inject(at(c.x, c.y));
        EXPECT_EQ(take(), std::vector<std::string>{c.want});
    }
}

TEST_F(Input, ButtonsAndScrollsWithoutAPositionUseThePointerWhereItIs) {
    input->at = {300, 200};
    // With no coordinates given, button fills in 0xffff, which here means no position, so no move
    // comes first. In a plain move the same value is a position and is clamped.
    inject(button(1, true));
    inject(button(1, false));
    inject(scroll(0, -2));
    EXPECT_EQ(take(),
              (std::vector<std::string>{"button left down", "button left up", "scroll 0 -2"}));
    EXPECT_DOUBLE_EQ(host->input.x, 300);
    inject(button(2, true, 10, 10));  // the picture is half the display's size
    EXPECT_EQ(take(), (std::vector<std::string>{"move 20 20", "button middle down"}));
    inject(button(6, true));
    inject(button(0, true));
    EXPECT_TRUE(take().size() == 0);
}

TEST_F(Input, ClickCountsFollowTimeAndDistance) {
    // The dry run is used because its log lines carry the click count. The host has to read the
    // variable while starting, since it is unset right afterwards.
    setenv("ZENTRA_INPUT_DRYRUN", "1", 1);
    stop_host();
    start_host();
    unsetenv("ZENTRA_INPUT_DRYRUN");
    bring_up();
    run(10 * kMs);
    input->events.clear();
    geometry(1000, 1000, {0, 0, 1000, 1000});
    auto press = [&](uint32_t x) {
        inject(button(1, true, x, 10));
        inject(button(1, false, x, 10));
    };
    // The second press comes 300 ms later and 3 pixels away and counts as 2. The third is on the
    // same spot but 500 ms later, so counting starts again at 1.
    press(10);
    run(300 * kMs);
    press(13);
    run(500 * kMs);
    press(13);
    std::vector<std::string> clicks;
    for (const auto& [tag, text] : logs) {
        if (tag == "input" && text.find("left-down") != std::string::npos) clicks.push_back(text);
    }
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_NE(clicks[0].find("clicks 1"), std::string::npos);
    EXPECT_NE(clicks[1].find("clicks 2"), std::string::npos);
    EXPECT_NE(clicks[2].find("clicks 1"), std::string::npos);
    EXPECT_TRUE(input->events.empty());  // nothing posted in the dry run
}

TEST_F(Input, ModifiersFollowEachSideAndRepeatsAreKeptApart) {
    inject(key(225, true));
    inject(key(229, true));
    inject(key(225, false));
    // Each shift has its own bit: with the left one (225) released, the right one (229) leaves
    // 0x20.
    EXPECT_EQ(host->input.mods, 0x20);
    inject(key(229, false));
    EXPECT_EQ(host->input.mods, 0);
    inject(key(4, true));
    // A second down without an up is a repeat: it is posted again while key_down stays 1.
    inject(key(4, true));
    EXPECT_EQ(host->input.key_down[4], 1);
    inject(key(0xE8, true));  // no X key code: ignored, its state untouched
    EXPECT_EQ(host->input.key_down[0xE8], 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"key 50 down", "key 62 down", "key 50 up",
                                                "key 62 up", "key 38 down", "key 38 down"}));
}

TEST_F(Input, CharactersAreTypedWithoutHeldShortcutKeysAndNonCharactersDropped) {
    // Only the first is typed: 0xD83D is half of a surrogate pair, and 0x110000 is one past the
    // last Unicode code point.
    inject(character(0x1F600));
    inject(character(0));
    inject(character(0xD83D));
    inject(character(0x110000));
    EXPECT_EQ(take(), std::vector<std::string>{"text U+1F600"});
    inject(key(224, true));  // left control
    inject(key(225, true));  // left shift stays
    take();
    // Control would turn the letter into a shortcut, so it is lifted for the text and pressed
    // again after it.
    inject(character('a'));
    EXPECT_EQ(take(), (std::vector<std::string>{"key 37 up", "text U+0061", "key 37 down"}));
}

TEST_F(Input, RelativeMovesStopAtTheDisplaysEdge) {
    geometry(1920, 1080, {100, 50, 1440, 900});
    input->at = {1500, 900};
    // Each axis is clamped alone: 1500 + 100 stops at 1539, while 900 + 30 = 930 still fits.
    inject(relative(100, 30));
    EXPECT_EQ(take(), std::vector<std::string>{"move 1539 930"});
    input->at = {120, 60};
    inject(relative(-500, -500));
    EXPECT_EQ(take(), std::vector<std::string>{"move 100 50"});
    input->pointer_known = false;  // the last position it moved to
    inject(relative(5, 5));
    EXPECT_EQ(take(), std::vector<std::string>{"move 105 55"});
}

TEST_F(Input, InputOffDropsEverything) {
    zh_set_input(host, 0);
    inject(key(4, true));
    inject(at(10, 10));
    inject(character('x'));
    EXPECT_TRUE(take().empty());
    run(10 * kMs);
    // The first on dates from the session's start, as SetUp clears the posted events but not the
    // controls.
    EXPECT_EQ(controls("input"), (std::vector<std::string>{"on", "off"}));
}

TEST_F(Input, LeftReleaseAfterADragOutPressesEscapeFirst) {
    host->drag_out = 1;
    inject(button(1, true));
    // Escape (key 9) goes before the release, so the drag is cancelled rather than dropped under
    // the pointer.
    inject(button(1, false));
    EXPECT_EQ(take(), (std::vector<std::string>{"button left down", "key 9 down", "key 9 up",
                                                "button left up"}));
    EXPECT_EQ(host->drag_out, 0);
}

}  // namespace
}  // namespace hosttest
