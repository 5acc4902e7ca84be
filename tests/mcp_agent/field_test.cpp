// The focused-field report: its items, numbers and escapes, the answer form, and the JSON and
// display forms agents read.
#include <gtest/gtest.h>

#include <string>

#include "mcp/field.h"

namespace {

using mcp::field::Field;

// Reports are written with " | " between items; on the wire it is one TAB.
std::string report(std::string text) {
    // The search resumes at the TAB just written, which cannot match again, so the loop ends. Two
    // separators in a row give an empty item. A value holding the separator would be split too, so
    // a row that needs a TAB in its value appends it outside this call.
    for (auto at = text.find(" | "); at != std::string::npos; at = text.find(" | ", at)) {
        text.replace(at, 3, "\t");
    }
    return text;
}

// Builds the expected field for a caret with nothing selected. The length is counted in bytes,
// which matches the report's count only for ASCII values.
Field edit(std::string name, std::string value, uint64_t caret) {
    Field f;
    f.role = "edit";
    f.name = std::move(name);
    // The size must be taken before the next line moves the value away.
    f.length = value.size();
    f.value = std::move(value);
    f.selection = std::pair{caret, uint64_t{0}};
    f.from = 0;
    return f;
}

TEST(FieldParse, Reports) {
    Field hello = edit("Search", "hello", 5);
    // Only the first six TABs part items; any later one belongs to the value. The report gives
    // dashes for selection and length, so both are cleared here.
    Field tabbed = edit("N", "a\tb", 0);
    tabbed.selection.reset();
    tabbed.length.reset();
    // Selection, length and value stay unset although the report for this row carries all three,
    // since the password flag discards them.
    Field password;
    password.role = "edit";
    password.name = "Code";
    password.password = true;
    password.from = 0;
    Field novalue;
    novalue.role = "edit";
    novalue.name = "X";
    novalue.readonly = true;
    // Flag words match exactly: Cut and the readonly with a leading space are ignored, and the
    // lower-case cut is what sets the flag. The value is empty but present, which differs from a
    // novalue field.
    Field flags;
    flags.role = "document";
    flags.value = "";
    flags.multiline = flags.cut = true;
    flags.from = 18446744073709551615u;
    Field escapes;
    escapes.role = "edit";
    escapes.value = "a\\qb\\";
    // Copied from the field above so that only the value differs: a line feed, a backslash, a TAB
    // and a carriage return, each from its own escape.
    Field newline = escapes;
    newline.value = "a\nb\\\t\r";

    struct Case {
        const char* name;
        std::string report;
        std::optional<Field> want;
    };
    // The items run role, flags, selection, length, from, name, value. Fewer than seven give no
    // field, whereas an unreadable length, such as 2^64, is only left unset and the rest still
    // counts.
    const Case cases[] = {
        {"a one-line field", report("edit | - | 5+0 | 5 | 0 | Search | hello"), hello},
        {"six items", report("edit | - | 5+0 | 5 | 0 | Search"), std::nullopt},
        {"a TAB in the value stays", report("edit | - | - | - | 0 | N | a") + "\tb", tabbed},
        {"a password keeps only from", report("edit | password | 3+0 | 8 | 0 | Code | secret"),
         password},
        {"no value, read-only", report("edit | novalue,readonly | - | - | - | X | "), novalue},
        {"flags exact, from at 2^64-1, a 2^64 length is none",
         report("document | multiline,Cut,cut, readonly | - | 18446744073709551616 | "
                "+18446744073709551615 |  | "),
         flags},
        {"unknown escape and a final backslash stay", report("edit | - | - | - | - |  | a\\qb\\"),
         escapes},
        {"known escapes", report("edit | - | - | - | - |  | a\\nb\\\\\\t\\r"), newline},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, Field::parse(c.report));
    }
}

TEST(FieldParse, Selections) {
    using Sel = std::optional<std::pair<uint64_t, uint64_t>>;
    // The first plus parts start from count, so a signed start like +7+2 has nothing before it and
    // fails. The count may carry its own plus, which is why 7++2 reads as 7 and 2.
    const struct {
        const char* item;
        Sel want;
    } cases[] = {
        {"7+", std::nullopt},
        {"+", std::nullopt},
        {"-1+2", std::nullopt},
        {"+7+2", std::nullopt},
        {"7++2", std::pair<uint64_t, uint64_t>{7, 2}},
        {"7", std::nullopt},
        {"12+0", std::pair<uint64_t, uint64_t>{12, 0}},
        {"1+18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const auto f =
            Field::parse(report(std::string("edit | - | ") + c.item + " | 5 | 0 | N | v"));
        // A bad selection must not cost the whole field; only the selection ends up empty.
        ASSERT_TRUE(f);
        EXPECT_EQ(c.want, f->selection);
    }
}

TEST(FieldParse, Answers) {
    const std::string r = report("edit | - | 5+0 | 5 | 0 | Search | hello");
    const auto ok = Field::parse_answer("17\t" + r);
    ASSERT_TRUE(ok);
    EXPECT_EQ(17u, ok->first);
    EXPECT_EQ(Field::parse(r), ok->second);
    // The number is good but the report has two items, so the pair comes back with its number and
    // no field. A caller can still tell which answer it was. A bad number or a missing TAB, as
    // below, gives nothing at all.
    const auto broken = Field::parse_answer("17\tedit\t-");
    ASSERT_TRUE(broken);
    EXPECT_EQ(17u, broken->first);
    EXPECT_FALSE(broken->second);
    EXPECT_FALSE(Field::parse_answer("x\t" + r));
    EXPECT_FALSE(Field::parse_answer("17"));
    EXPECT_FALSE(Field::parse_answer("-1\t" + r));
    EXPECT_FALSE(Field::parse_answer("\t" + r));
}

TEST(FieldForms, Display) {
    // The result is dereferenced without a check, so each row here must be a report that parses.
    const auto parsed = [](const char* r) { return *Field::parse(report(r)); };
    // The end of the range is 2^64-1 plus 2, printed as 18446744073709551617, where a 64-bit sum
    // would wrap round to 1. The cut flag is set by hand because the report has none, and without
    // it the shown range would not be printed.
    Field wrapped = parsed("edit | - | 18446744073709551615+2 | - | 18446744073709551615 | W | ab");
    wrapped.cut = true;
    const struct {
        const char* name;
        Field f;
        std::string want;
    } cases[] = {
        {"caret", parsed("edit | - | 5+0 | 5 | 0 | Search | hello"),
         "field edit «Search» \"hello\" (caret at 5 of 5, nothing selected)"},
        {"a window of a long text",
         parsed("document | multiline,cut | 1200+10 | 40000 | 1000 | Body | ab"),
         "field document «Body» \"ab\" (selected 1200..1210 of 40000, showing 1000..1002 of "
         "40000)"},
        {"password", parsed("edit | password | - | - | 0 | Password | "),
         "field edit «Password» (a password: its text is not read)"},
        {"no value, read-only", parsed("edit | novalue,readonly | - | - | - | X | "),
         "field edit «X» (read-only)"},
        {"all selected", parsed("edit | - | 0+5 | 5 | 0 |  | hello"),
         "field edit \"hello\" (all 5 selected)"},
        {"caret at 0, no length", parsed("edit | - | 0+0 | - | 0 |  | "),
         "field edit \"\" (caret at 0, nothing selected)"},
        {"no selection", parsed("combobox | readonly | - | 12 | 0 | C | twelve chars"),
         "field combobox «C» \"twelve chars\" (12 long, read-only)"},
        {"a cut value of 3 units (an emoji is two)",
         parsed("edit | cut | - | 40 | 10 | E | a\xF0\x9F\x98\x80"),
         "field edit «E» \"a\xF0\x9F\x98\x80\" (40 long, showing 10..13 of 40)"},
        {"cut without from", parsed("edit | cut | - | - | - | E | a"),
         "field edit «E» \"a\" (showing a part around the caret)"},
        {"escaped in the quote", parsed("edit | multiline | - | - | - |  | a\\tb\"\x01"),
         "field edit \"a\\tb\\\"\\u{1}\""},
        {"sums past 2^64 print whole", wrapped,
         "field edit «W» \"ab\" (selected 18446744073709551615..18446744073709551617, showing "
         "18446744073709551615..18446744073709551617)"},
    };
    // The rows fix how each part is chosen. A count of 0 prints a caret, a selection covering the
    // whole length prints as all selected, and the length stands alone only when there is no
    // selection. Shown ranges count UTF-16 units: from 10, a letter and an emoji of two units end
    // at 13.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, mcp::field::display(c.f));
        // Formatting the field through fmt must give the same text as display, so the two cannot
        // drift apart.
        EXPECT_EQ("In front: " + c.want + ".", fmt::format("In front: {}.", c.f));
    }
}

TEST(FieldForms, Json) {
    // Keys come out sorted, and the selection is an array of start and count, not of start and
    // end.
    EXPECT_EQ(
        R"({"cut":false,"from":0,"length":5,"multiline":false,"name":"Search","password":false,)"
        R"("readonly":false,"role":"edit","selection":[5,0],"value":"hello"})",
        Field::json(*Field::parse(report("edit | - | 5+0 | 5 | 0 | Search | hello"))).dump());
    // Unset members are written as null and not left out, so every report has the same keys. The
    // password empties length, selection and value, while from and the flags survive.
    EXPECT_EQ(R"({"cut":true,"from":3,"length":null,"multiline":true,"name":"P","password":true,)"
              R"("readonly":true,"role":"edit","selection":null,"value":null})",
              Field::json(*Field::parse(report(
                              "edit | password,readonly,multiline,cut | 1+0 | 9 | 3 | P | x")))
                  .dump());
}

}  // namespace
