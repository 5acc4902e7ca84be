// The keyboard layout's reports and answers: "layout-now" while an agent is active, "layout-done"
// for "layout-set" at once or once the switch is seen or its time is up.
#include <gtest/gtest.h>

#include <string>

#include "agent_fixture.h"
#include "agent_layout.h"

namespace {

using agenttest::kT0;

// The `agenttest::` prefix is what keeps this from calling itself, since it has the fixture's
// name. The front and field flags are cleared so that no such report can mix with the layout
// messages counted below; layout_dirty stays as the fixture left it.
desk::ah_state with_agent() {
    desk::ah_state s = agenttest::with_agent();
    s.front_dirty = s.field_dirty = 0;
    return s;
}

// Folds count and content into one comparable string: "key value" for exactly one message,
// otherwise "count N", so an extra message fails a case just as a wrong text does.
std::string one(const desk::ah_outbox& out) {
    if (out.count != 1) return "count " + std::to_string(out.count);
    return std::string(out.entries[0].key) + " " + out.entries[0].value;
}

TEST(Layout, TakenIntoTheState) {
    desk::ah_state s;
    desk::ah_init(&s, 1);
    // Blanks would break the space-separated message, so they are replaced: in the language by an
    // underscore, in the list by commas, for the tab as well as the space.
    desk::set_layout(&s, "en US", "en ru\tde");
    EXPECT_STREQ("en_US", s.layout_lang);
    EXPECT_STREQ("en,ru,de", s.layout_langs);
    EXPECT_EQ(1, s.layout_dirty);
    s.layout_dirty = 0;
    // The same raw text is cleaned to what is already held, so it is no change and the flag stays
    // down.
    desk::set_layout(&s, "en US", "en ru\tde");
    EXPECT_EQ(0, s.layout_dirty);

    // 62 bytes, then a 2-byte character across the 63-byte limit.
    const std::string long_list = std::string(62, 'a') + "\xC3\xA9";
    // The 19 digits are cut to 15. In the list 62 + 2 = 64 bytes would pass the limit, so the
    // whole character goes and 62 bytes stay.
    desk::set_layout(&s, "1234567890123456789", long_list.c_str());
    EXPECT_STREQ("123456789012345", s.layout_lang);
    EXPECT_EQ(std::string(62, 'a'), s.layout_langs);
}

TEST(Layout, ReportsWhileAnAgentIsActive) {
    desk::ah_state s = with_agent();
    struct Step {
        const char* name;
        const char* lang;
        const char* langs;
        uint64_t at;
        std::string want;
    };
    // The steps share one state, so their order matters while their times need not rise. Only the
    // first report sets the send time: the change at 100 ms is held back, and at 260 ms it is due
    // because 250 ms have passed since kT0, not since the change. The last step is long past the
    // throttle, so only the empty language can silence it.
    const Step steps[] = {
        {"the first report", "en", "en,ru", kT0, "layout-now en en,ru"},
        {"unchanged", "en", "en,ru", kT0 + 300'000, "count 0"},
        {"changed within 250 ms", "ru", "en,ru", kT0 + 100'000, "count 0"},
        {"then due", "ru", "en,ru", kT0 + 260'000, "layout-now ru en,ru"},
        {"no language: no report", "", "en,ru", kT0 + 600'000, "count 0"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        desk::ah_outbox out;
        desk::ah_layout(&s, st.lang, st.langs, st.at, &out);
        EXPECT_EQ(st.want, one(out));
    }
    desk::ah_state idle;
    desk::ah_init(&idle, 1);
    desk::ah_outbox out;
    desk::ah_layout(&idle, "en", "en", kT0, &out);
    EXPECT_EQ("count 0", one(out));
}

TEST(Layout, SetAnsweredAtOnce) {
    struct Case {
        const char* name;
        bool agent;
        bool input_off;
        const char* lang;
        const char* id;
        const char* current;
        std::string want;
    };
    // Each case has one reason not to wait: no agent, input off, or no language asked for. The
    // answer still has all its fields: a missing id is told as 0 and a missing current layout as
    // "?".
    const Case cases[] = {
        {"no agent, no id", false, false, "ru", "", "en", "layout-done en en,ru 0"},
        {"input off", true, true, "ru", "9", "en", "layout-done en en,ru 9"},
        {"no language", true, false, "", "9", "en", "layout-done en en,ru 9"},
        {"no current layout", false, false, "ru", "5", "", "layout-done ? en,ru 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk::ah_state s = c.agent ? with_agent() : desk::ah_state{};
        if (!c.agent) desk::ah_init(&s, 1);
        desk::LayoutPending pending;
        ASSERT_FALSE(desk::layout_set_waits(&s, c.input_off, c.lang, c.id, kT0, &pending));
        desk::ah_outbox out;
        desk::ah_layout_answer(&s, c.current, "en,ru", c.id, kT0, &out);
        EXPECT_EQ(c.want, one(out));
        // The answer counts as a layout report too: it clears the flag and restarts the throttle,
        // so the same layout is not told again right after it.
        EXPECT_EQ(0, s.layout_dirty);
        EXPECT_EQ(kT0, s.layout_sent);
    }
}

TEST(Layout, SetWaitsForTheSwitch) {
    struct Case {
        const char* name;
        const char* asked;
        const char* current;
        uint64_t at;
        desk::LayoutOutcome outcome;
        std::string want;
    };
    using O = desk::LayoutOutcome;
    // The deadline itself counts as too late: at 699'999 us the switch is still awaited, at
    // 700'000 it is given up and the layout that is really current is told. Languages are compared
    // whole once the region is dropped, so "en-US" is met by "en" but "r" is not met by "ru".
    const Case cases[] = {
        {"switched", "ru", "ru", kT0 + 250'000, O::switched, "layout-done ru en,ru 17"},
        {"a region is not compared", "en-US", "en", kT0 + 250'000, O::switched,
         "layout-done en en,ru 17"},
        {"not yet", "ru", "en", kT0 + 699'999, O::waiting, "count 0"},
        {"a longer current language", "r", "ru", kT0 + 250'000, O::waiting, "count 0"},
        {"time is up", "ru", "en", kT0 + 700'000, O::not_switched, "layout-done en en,ru 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk::ah_state s = with_agent();
        desk::LayoutPending pending;
        ASSERT_TRUE(desk::layout_set_waits(&s, false, c.asked, "17", kT0, &pending));
        EXPECT_EQ(kT0 + desk::kLayoutWaitUs, pending.deadline_us);
        desk::ah_outbox out;
        EXPECT_EQ(c.outcome,
                  desk::layout_pending_tick(&s, &pending, c.current, "en,ru", c.at, &out));
        EXPECT_EQ(c.want, one(out));
        // A deadline of 0 means nothing is pending; both final outcomes set it, so a request is
        // answered once.
        EXPECT_EQ(c.outcome == O::waiting, pending.deadline_us != 0);
    }
    desk::ah_state s = with_agent();
    desk::LayoutPending none;
    desk::ah_outbox out;
    // With nothing pending the tick is silent, so it can be called without checking first.
    EXPECT_EQ(O::waiting, desk::layout_pending_tick(&s, &none, "en", "en", kT0, &out));
    EXPECT_EQ(0, out.count);
}

}  // namespace

namespace {

platform::LayoutsNow three() {
    platform::LayoutsNow now;
    // Two layouts share a language and one has none, which makes the texts drop a duplicate and a
    // blank, and makes the choice depend on the id.
    now.layouts = {{"us", "en"}, {"gb", "en"}, {"ru", "ru"}, {"custom", ""}};
    now.current = 2;
    return now;
}

TEST(Layout, TextsOfTheLayouts) {
    const desk::LayoutTexts t = desk::layout_texts(three());
    EXPECT_EQ("ru", t.lang);
    EXPECT_EQ("en,ru", t.langs);
    EXPECT_EQ("", desk::layout_texts({}).lang);
}

TEST(Layout, ChoiceForTheViewersLayout) {
    struct Case {
        const char* value;
        int index;
    };
    // The id decides where it matches, even with a language that is not listed ("de custom" gives
    // 3) or none at all (" gb" gives 1). Without an id the first layout of the language is taken.
    // The language is compared with its case, so "EN" finds nothing and gives -1.
    const Case cases[] = {
        {"en-US", 0},       {"en gb", 1},     {"ru", 2},     {"en us(intl)", 0},
        {"EN", -1},         {"", -1},         {"de", -1},    {" gb", 1},
        {"de custom", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.index, desk::layout_choice(three(), c.value));
    }
}

}  // namespace
