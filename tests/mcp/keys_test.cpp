/*
 * Pins how key names, chords and characters turn into keyboard usages, and the error texts for
 * input that cannot be read. usage and modifier look up one name; chord and modifiers split a text
 * at its plus signs and give either the usages in written order or a message. is_copy judges such
 * a list of usages. ascii gives the key and shift state for one character, and the last test
 * checks its unshifted answers back against usage.
 */
#include "mcp/keys.h"

#include <gtest/gtest.h>

namespace {

using mcp::keys::Usages;

TEST(Keys, UsageNamesOneKey) {
    struct Case {
        const char* name;
        std::optional<mcp::keys::Usage> want;
    };
    // Names are trimmed and their case is ignored. Function keys are read as a number from 1 to
    // 24, so f007 and f+7 both mean F7: 0x3A + 6 = 0x40. The codes jump between F12, 0x45, and
    // F13, 0x68, so one offset does not serve all of them. A lone f is the letter, and ! has no
    // entry because it needs shift.
    const Case cases[] = {
        {" Return ", 0x28},   {"ENTER", 0x28},     {"\u00a0tab\u2003", 0x2B},  // Unicode blanks
        {"f5", 0x3E},         {"F24", 0x73},       {"f1", 0x3A},        {"f12", 0x45},
        {"f13", 0x68},        {"f+7", 0x40},       {"f007", 0x40},      {"f25", {}},
        {"f0", {}},           {"fn", {}},          {"f", 0x09},         {"f65536", {}},
        {"f-1", {}},          {"f+", {}},          {"a", 0x04},         {"A", 0x04},
        {"z", 0x1D},          {"1", 0x1E},         {"0", 0x27},         {"!", {}},
        {":", {}},            {"/", 0x38},         {"`", 0x35},         {"\\", 0x31},
        {"shift", 0xE1},      {"super", 0xE3},     {"AltGr", 0xE6},     {"pgdn", 0x4E},
        {"kp_enter", 0x58},   {"apps", 0x65},      {"", {}},            {"  ", {}},
        {"\xc3\xa9", {}},     {"\xff", {}},        {"page up", {}},     {"returns", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::keys::usage(c.name), c.want);
    }
}

TEST(Keys, ModifierTakesExactLowerCaseNames) {
    struct Case {
        const char* name;
        std::optional<mcp::keys::Usage> want;
    };
    // Nothing is trimmed or lowered here, so Ctrl fails although chord accepts "Ctrl+L".
    const Case cases[] = {
        {"ctrl", 0xE0},    {"control_l", 0xE0}, {"shift_l", 0xE1}, {"option", 0xE2},
        {"windows", 0xE3}, {"control_r", 0xE4}, {"shift_r", 0xE5}, {"iso_level3_shift", 0xE6},
        {"super_r", 0xE7}, {"Ctrl", {}},        {" ctrl", {}},     {"a", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::keys::modifier(c.name), c.want);
    }
}

TEST(Keys, ChordGivesUsagesOrTheAgentsError) {
    struct Case {
        const char* text;
        std::variant<Usages, std::string> want;
    };
    // The main key comes last, and it may itself be a modifier, as in super alone. Blanks are
    // trimmed from the main key but not from the parts before it: "ctrl+ a" works, "ctrl + a"
    // fails on "ctrl ". An empty part makes the whole text not a key. The expected errors are raw
    // strings, so \t there is a backslash and a t: a tab is quoted in escaped form.
    const Case cases[] = {
        {"ctrl+shift+t", Usages{0xE0, 0xE1, 0x17}},
        {"Ctrl+L", Usages{0xE0, 0x0F}},
        {"cmd+Backspace", Usages{0xE3, 0x2A}},
        {"super", Usages{0xE3}},
        {"ctrl+ a", Usages{0xE0, 0x04}},  // the main key is trimmed
        {"ctrl+", std::string(R"(not a key: "ctrl+")")},
        {"", std::string(R"(not a key: "")")},
        {"+a", std::string(R"(not a key: "+a")")},
        {"ctrl++a", std::string(R"(not a key: "ctrl++a")")},
        {"ctrl + a", std::string(R"(unknown key "ctrl " in "ctrl + a")")},
        {"fn+a", std::string(R"(unknown key "fn" in "fn+a")")},
        {"a+b", std::string(R"(unknown key "a" in "a+b")")},
        {"ctrl+nope", std::string(R"(unknown key "nope" in "ctrl+nope")")},
        {"ctrl+\t", std::string(R"(unknown key "\t" in "ctrl+\t")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mcp::keys::chord(c.text), c.want);
    }
}

TEST(Keys, ModifiersAreTrimmedAndNamedUntrimmedInTheError) {
    struct Case {
        const char* text;
        std::variant<Usages, std::string> want;
    };
    // Unlike in chord, blanks around any part are allowed, and a lone a is refused because it is
    // no modifier. The message names just the failing part, blanks included, so a trailing plus
    // gives an empty name.
    const Case cases[] = {
        {"shift", Usages{0xE1}},
        {" Shift + Alt ", Usages{0xE1, 0xE2}},
        {"ctrl_r+super_r", Usages{0xE4, 0xE7}},
        {"shift+a", std::string(R"(not a modifier: "a")")},
        {"", std::string(R"(not a modifier: "")")},
        {"shift+", std::string(R"(not a modifier: "")")},
        {"shift+ Hyper ", std::string(R"(not a modifier: " Hyper ")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mcp::keys::modifiers(c.text), c.want);
    }
}

TEST(Keys, IsCopyNeedsLeftControlOrCommand) {
    struct Case {
        const char* name;
        Usages chord;
        bool want;
    };
    // Copy and cut both count, and an extra shift does no harm. Insert works with control but not
    // with command, and the right-hand modifiers 0xE4 and 0xE7 do not count.
    const Case cases[] = {
        {"ctrl+c", {0xE0, 0x06}, true},       {"cmd+c", {0xE3, 0x06}, true},
        {"ctrl+x", {0xE0, 0x1B}, true},       {"cmd+x", {0xE3, 0x1B}, true},
        {"ctrl+insert", {0xE0, 0x49}, true},  {"ctrl+shift+c", {0xE0, 0xE1, 0x06}, true},
        {"cmd+insert", {0xE3, 0x49}, false},  {"ctrl_r+c", {0xE4, 0x06}, false},
        {"super_r+c", {0xE7, 0x06}, false},   {"ctrl+v", {0xE0, 0x19}, false},
        {"c", {0x06}, false},                 {"ctrl", {0xE0}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::keys::is_copy(c.chord), c.want);
    }
}

TEST(Keys, AsciiFollowsTheUsLayout) {
    using T = mcp::keys::Typed;
    struct Case {
        char32_t c;
        std::optional<T> want;
    };
    // The flag tells whether shift must be held: 1 and ! share 0x1E and differ in it alone. Tab
    // and newline have keys, carriage return has none, and neither has anything outside ASCII.
    const Case cases[] = {
        {U'a', T{0x04, false}}, {U'Z', T{0x1D, true}},  {U'1', T{0x1E, false}},
        {U'0', T{0x27, false}}, {U'!', T{0x1E, true}},  {U'(', T{0x26, true}},
        {U')', T{0x27, true}},  {U'@', T{0x1F, true}},  {U'-', T{0x2D, false}},
        {U'_', T{0x2D, true}},  {U'~', T{0x35, true}},  {U'"', T{0x34, true}},
        {U'?', T{0x38, true}},  {U'.', T{0x37, false}}, {U'\t', T{0x2B, false}},
        {U'\n', T{0x28, false}}, {U' ', T{0x2C, false}}, {U'\r', {}},
        {0x00, {}},             {0x7F, {}},             {U'é', {}},
        {0x1F600, {}},
    };
    for (const auto& c : cases) {
        // Cast so that the trace shows the code as a number, readable for control characters too.
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(mcp::keys::ascii(c.c), c.want);
    }
    // Every printable ASCII character has a key, and the unshifted ones are keys by that name.
    for (char32_t c = 0x20; c < 0x7F; ++c) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        const auto typed = mcp::keys::ascii(c);
        // Must stop the test here, since typed is dereferenced below.
        ASSERT_TRUE(typed);
        // Shifted characters are skipped because usage knows no name such as !. The space is
        // skipped because usage trims it to an empty name, which gives no key.
        if (typed->shift || c == U' ') continue;
        EXPECT_EQ(mcp::keys::usage(std::string(1, static_cast<char>(c))), typed->usage);
    }
}

}  // namespace
