// The Linux backends' rules that need no display: AT-SPI roles as short names, windows of long
// field values in UTF-16 units widened to whole characters, and XKB layout ids and languages.
#include <gtest/gtest.h>

#include <string>

#include "atspi_roles.h"
#include "text_window.h"
#include "xkb_layout_text.h"

namespace {

// The multi-line flag matters as well as the role: the same text role is an "edit" when
// single-line and a "document" when multi-line.
TEST(AtspiRoles, ShortNames) {
    struct Case {
        AtspiRole role;
        bool multi_line;
        const char* name;
    };
    // Several roles share one short name, so the mapping can't be reversed: a toggle button
    // becomes "checkbox" and an alert becomes "window".
    const Case cases[] = {
        {ATSPI_ROLE_TEXT, false, "edit"},
        {ATSPI_ROLE_TEXT, true, "document"},
        {ATSPI_ROLE_PASSWORD_TEXT, false, "edit"},
        {ATSPI_ROLE_DOCUMENT_WEB, false, "document"},
        {ATSPI_ROLE_TOGGLE_BUTTON, false, "checkbox"},
        {ATSPI_ROLE_CHECK_MENU_ITEM, false, "menuitem"},
        {ATSPI_ROLE_TABLE_CELL, false, "dataitem"},
        {ATSPI_ROLE_FILLER, false, "group"},
        {ATSPI_ROLE_ALERT, false, "window"},
        {ATSPI_ROLE_ICON, false, "image"},
        {ATSPI_ROLE_TABLE, false, "table"},
        {ATSPI_ROLE_SCROLL_BAR, false, "scrollbar"},
        {ATSPI_ROLE_MENU_BAR, false, "menubar"},
        {ATSPI_ROLE_STATUS_BAR, false, "statusbar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, platform::atspi_short_role(c.role, c.multi_line));
    }
}

TEST(FieldWindow, AroundTheCaret) {
    struct Case {
        // A caret of -1 stands for no known position, and the window then begins at 0.
        int64_t length, caret, start, size;
    };
    // The window is at most 2000 units, starting 1000 before the caret, then shifted to stay
    // inside the field. Caret 2900 of 3000 would start at 1900 and overrun the end, so it starts
    // at 1000; a field of 1500 is taken whole.
    const Case cases[] = {
        {100000, 50000, 49000, 2000}, {3000, 2900, 1000, 2000}, {3000, -1, 0, 2000},
        {3000, 0, 0, 2000},           {1500, 700, 0, 1500},
    };
    for (const auto& c : cases) {
        const auto [start, size] = platform::field_window(c.length, c.caret);
        EXPECT_EQ(c.start, start) << c.length << " " << c.caret;
        EXPECT_EQ(c.size, size) << c.length << " " << c.caret;
    }
}

TEST(FieldWindow, WidenedToWholeCharacters) {
    // "e" + combining acute (units 2-3), then a flag of two regional indicators (units 6-9).
    const std::string text =
        "abe\xCC\x81"
        "cd\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
        "xy";
    struct Case {
        const char* name;
        // Both count UTF-16 units; the length may run past the end of the text, as 100 does in the
        // first row.
        int64_t start, length;
        const char* excerpt;
        int64_t widened_start;
    };
    // Both ends move outwards. Start 8, length 3 covers the flag's second half and "x", so the
    // start goes back to 6. The literals are split after \x81 because a following "c" would be
    // read as another hex digit.
    const Case cases[] = {
        {"whole", 0, 100,
         "abe\xCC\x81"
         "cd\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
         "xy",
         0},
        {"starts inside e with its accent", 3, 2,
         "e\xCC\x81"
         "c",
         2},
        {"ends inside the flag", 5, 3, "d\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 5},
        {"starts inside the flag", 8, 3,
         "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
         "x",
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::Widened w = platform::widen_to_graphemes(text, c.start, c.length);
        EXPECT_EQ(c.excerpt, w.text);
        EXPECT_EQ(c.widened_start, w.start);
    }
    // The optional count is in code points, not bytes or units: the seventh is the first regional
    // indicator, a surrogate pair, so the total goes from 6 to 8.
    EXPECT_EQ(12, platform::utf16_units(text));
    EXPECT_EQ(6, platform::utf16_units(text, 6));
    EXPECT_EQ(8, platform::utf16_units(text, 7));
}

TEST(XkbLayouts, IdsAndLanguages) {
    // Variants pair with layouts by position: the empty first one leaves "us" plain, and "ru" has
    // none because the list is shorter.
    EXPECT_EQ((std::vector<std::string>{"us", "de(nodeadkeys)", "ru"}),
              platform::xkb_layout_ids("us,de,ru", ",nodeadkeys"));
    EXPECT_EQ((std::vector<std::string>{"us"}), platform::xkb_layout_ids("us", ""));
    // No layouts give an empty list, not one empty id.
    EXPECT_TRUE(platform::xkb_layout_ids("", "").empty());
    EXPECT_EQ("en", platform::xkb_layout_language("us"));
    EXPECT_EQ("ru", platform::xkb_layout_language("ru"));
    EXPECT_EQ("de", platform::xkb_layout_language("de(nodeadkeys)"));
    // An unknown layout gives an empty language.
    EXPECT_EQ("", platform::xkb_layout_language("no-such-layout"));
    EXPECT_EQ("en us", platform::xkb_layout_text("us"));
}

}  // namespace
