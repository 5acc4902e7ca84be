// The focused field's line: flags, selection, offsets in UTF-16 units, escapes and the excerpt
// around the caret, and its answers and reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent_field.h"
#include "agent_fixture.h"

namespace {

using desk::ax_field;

using agenttest::kT0;

// Clears the two reports the shared fixture leaves dirty, so the tests here start with neither
// waiting.
desk::ah_state with_agent() {
    desk::ah_state s = agenttest::with_agent();
    s.front_dirty = s.layout_dirty = 0;
    return s;
}

// Builds a field as a reader would deliver it. A negative sel_start means no selection is known,
// and the length of the selection is then -1 as well; otherwise it is a bare caret.
ax_field field(const char* role, const std::string& value, int64_t sel_start, int32_t flags = 0) {
    ax_field f;
    f.present = 1;
    std::snprintf(f.role, sizeof f.role, "%s", role);
    std::snprintf(f.label, sizeof f.label, "Name");
    std::snprintf(f.value, sizeof f.value, "%s", value.c_str());
    f.flags = flags;
    f.sel_start = sel_start;
    f.sel_len = sel_start < 0 ? -1 : 0;
    f.length = 0;
    // Counts UTF-16 units from UTF-8 bytes: continuation bytes add nothing, the lead byte of a
    // four-byte character adds two for its surrogate pair, and other bytes one. A stray \xC3
    // counts as one, so "a\xC3z" has length 3.
    for (unsigned char c : value) f.length += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
    return f;
}

// Gives the encoded line, or an empty string when there is nothing to tell.
std::string encode(const desk::ah_state& s, const ax_field& f, uint64_t now = kT0) {
    char out[1000];
    desk::field_encode(&s, &f, now, out);
    return out;
}

std::string repeat(const char* piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(FieldEncode, Lines) {
    const desk::ah_state s = with_agent();
    // A length of -1 is unknown and comes out as "-", as does a missing selection.
    ax_field password = field("edit", "", -1, desk::kFieldPassword);
    password.length = -1;
    ax_field novalue = field("combobox", "", -1, desk::kFieldNoValue);
    novalue.length = -1;
    ax_field window = field("document", "hello", 103, desk::kFieldMultiLine);
    // The value is already a piece that begins at unit 100 of the document. The caret at 103 still
    // counts from the document's start, and the line is marked cut because five units of 100000
    // are shown.
    window.excerpt_start = 100;
    window.length = 100000;
    ax_field odd = field("", "x", 1, desk::kFieldReadOnly);
    std::snprintf(odd.label, sizeof odd.label, "a\tb");
    ax_field spaced = field("tool bar", "", 0);

    struct Case {
        const char* name;
        ax_field f;
        std::string line;
    };
    // The columns are role, flags, selection as start+length, total length, offset of the excerpt,
    // label and value. Tabs, line ends and backslashes are escaped in the value, while other
    // control characters turn into blanks, so each line keeps its seven columns. The literal in
    // the escapes case is split after \x7F because the hex escape would otherwise swallow the f.
    const Case cases[] = {
        {"password: no value, no selection", password, "edit\tpassword\t-\t-\t0\tName\t"},
        {"no value", novalue, "combobox\tnovalue\t-\t-\t0\tName\t"},
        {"typed text", field("edit", "abc", 2), "edit\t-\t2+0\t3\t0\tName\tabc"},
        {"escapes",
         field("edit",
               "a\tb\nc\rd\\e\x7F"
               "f\x01",
               0),
         "edit\t-\t0+0\t12\t0\tName\ta\\tb\\nc\\rd\\\\e f "},
        {"a broken byte", field("edit", "a\xC3z", 0), "edit\t-\t0+0\t3\t0\tName\ta?z"},
        {"an emoji is two units", field("edit", "\xF0\x9F\x98\x80x", 3),
         "edit\t-\t3+0\t3\t0\tName\t\xF0\x9F\x98\x80x"},
        {"a window of a long document", window,
         "document\tmultiline,cut\t103+0\t100000\t100\tName\thello"},
        {"no role, read-only, a tab in the label", odd, "custom\treadonly\t1+0\t1\t0\ta b\tx"},
        {"blanks in the role", spaced, "tool_bar\t-\t0+0\t0\t0\tName\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.line, encode(s, c.f));
    }
}

TEST(FieldEncode, ExcerptAroundTheCaret) {
    const desk::ah_state s = with_agent();
    const std::string ascii = repeat("x", 3000);
    struct Case {
        const char* name;
        ax_field f;
        int64_t offset;
        size_t letters;
    };
    // An emoji first: the caret's units count it twice, the 500 letters once.
    const std::string emoji = "\xF0\x9F\x98\x80" + repeat("x", 999);
    const Case cases[] = {
        // 2900 - 350 would leave 450 letters: the last 500 are shown instead.
        {"caret at 2900 of 3000", field("edit", ascii, 2900), 2500, 500},
        {"caret at 1000 of 3000", field("edit", ascii, 1000), 650, 500},
        {"caret unknown", field("edit", ascii, -1), 0, 500},
        {"caret past the end", field("edit", ascii, 5000), 2500, 500},
        {"an emoji before the caret", field("edit", emoji, 801), 451, 500},
        // 150 letters of 4 bytes reach the 600-byte limit.
        {"many bytes", field("edit", repeat("\xF0\x9F\x98\x80", 200), 0), 0, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = encode(s, c.f);
        // Tabs inside the value are escaped, so the last tab in the line is the one before the
        // value.
        const auto value_at = line.rfind('\t') + 1;
        const std::string value = line.substr(value_at);
        size_t letters = 0;
        // Counts each byte that does not continue a character, so a letter of four bytes counts
        // once.
        for (unsigned char ch : value) letters += (ch & 0xC0) != 0x80;
        EXPECT_EQ(c.letters, letters);
        EXPECT_LE(value.size(), 600u);
        EXPECT_NE(line.find("\tcut\t"), std::string::npos) << line;
        size_t field_start = 0;
        // Four tabs on is the fifth column, the excerpt's offset.
        for (int i = 0; i < 4; ++i) field_start = line.find('\t', field_start) + 1;
        EXPECT_EQ(std::to_string(c.offset),
                  line.substr(field_start, line.find('\t', field_start) - field_start));
    }
}

TEST(FieldEncode, NothingToTell) {
    desk::ah_state s = with_agent();
    const ax_field f = field("edit", "abc", 0);
    ax_field absent = f;
    absent.present = 0;
    EXPECT_EQ("", encode(s, absent));
    EXPECT_NE("", encode(s, f));
    // Each hindrance is set alone and lifted before the next, so each is shown to be enough by
    // itself. The pause ends at paused_until: one more than now still holds.
    s.paused_until = kT0 + 1;
    EXPECT_EQ("", encode(s, f, kT0));
    EXPECT_EQ(0, desk::ah_field_wanted(&s, kT0));
    s.paused_until = 0;
    s.blocked = 1;
    EXPECT_EQ("", encode(s, f));
    EXPECT_EQ(0, desk::ah_field_wanted(&s, kT0));
    s.blocked = 0;
    EXPECT_EQ(1, desk::ah_field_wanted(&s, kT0));
    // An empty name takes the agent away, and with it any wish for the field.
    desk::ah_control(&s, "", nullptr);
    EXPECT_EQ("", encode(s, f));
    EXPECT_EQ(0, desk::ah_field_wanted(&s, kT0));
}

TEST(FieldAnswers, DoneAndReports) {
    desk::ah_state s = with_agent();
    const ax_field f = field("edit", "abc", 3);

    // Paused: the answer carries the id and nothing after the tab.
    s.paused_until = kT0 + 1;
    desk::ah_outbox out;
    desk::ah_field_answer(&s, &f, "", kT0, &out);
    // Even when paused a question gets its answer, so the asker is not left waiting. The empty id
    // is written as 0.
    ASSERT_EQ(1, out.count);
    EXPECT_STREQ("field-done", out.entries[0].key);
    EXPECT_STREQ("0\t", out.entries[0].value);
    s.paused_until = 0;

    desk::ah_outbox done;
    desk::ah_field_answer(&s, &f, "123456789012345678901234567", kT0, &done);
    // The id had 27 characters and is cut to 23.
    EXPECT_STREQ("12345678901234567890123\tedit\t-\t3+0\t3\t0\tName\tabc", done.entries[0].value);
    EXPECT_EQ(0, s.field_dirty);

    // Unprompted: unchanged says nothing; a change is told once 250 ms passed since the last.
    desk::ah_outbox quiet;
    // The answer above counts as told, so the same field is not reported again however long ago
    // that was.
    desk::ah_field_now(&s, &f, kT0 + 300'000, &quiet);
    EXPECT_EQ(0, quiet.count);
    const ax_field more = field("edit", "abcd", 4);
    desk::ah_outbox early;
    // Times are in microseconds, and the last telling is still the answer at kT0, as the quiet
    // call sent nothing. After 100 ms the change is held back but not lost: at exactly 250 ms it
    // goes out.
    desk::ah_field_now(&s, &more, kT0 + 100'000, &early);
    EXPECT_EQ(0, early.count);
    desk::ah_outbox late;
    desk::ah_field_now(&s, &more, kT0 + 250'000, &late);
    ASSERT_EQ(1, late.count);
    EXPECT_STREQ("field", late.entries[0].key);
    EXPECT_STREQ("edit\t-\t4+0\t4\t0\tName\tabcd", late.entries[0].value);
}

}  // namespace
