// After typing: every way the verdict decides, inline completion, lost text, and host numbers
// near 2^64 that must neither wrap nor slice outside a text.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "mcp/typed.h"
#include "typed_fields.h"

namespace {

using mcp::field::Field;
using mcp::typed::Differs;
using mcp::typed::Same;
using mcp::typed::Unchecked;
using mcp::typed::Verdict;
using typedtest::edit;
using typedtest::window;

// Feeds verdict a field before typing, the typed text and the field after, and compares the whole
// result, including the texts or the reason it carries. The expected text is the old one with its
// selection replaced by what was typed; Same and Differs say how the new field compares with it,
// and Unchecked says why no comparison was possible. Each Case goes through check, which traces
// its name. Offsets and lengths count UTF-16 units of the full text, even where a field shows only
// a window of it.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

struct Case {
    const char* name;
    Field before;
    std::string text;
    Field after;
    Verdict want;
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, mcp::typed::verdict(c.before, c.text, c.after));
}

TEST(TypedVerdict, Checks) {
    Field renamed = edit("x", 1);
    renamed.name = "Other";
    Field password = edit("", 0);
    password.password = true;
    password.value.reset();
    Field no_caret = edit("", 0);
    no_caret.selection.reset();
    // The length is one more than the two units shown, and the field is not marked as cut, so its
    // numbers contradict each other.
    Field longer = edit("xx", 2);
    longer.length = 3;
    Field no_length = edit("x", 1);
    no_length.length.reset();
    // This field and the next are built as cut windows, so a value is missing, or its place,
    // without the text and length check getting in first.
    Field no_value = window("", 0, 1, 0);
    no_value.value.reset();
    Field no_from = window("x", 0, 1, 1);
    no_from.from.reset();
    const Unchecked caret{"the field does not tell where its caret is"};
    // The reasons have an order: a password field that also has no value is reported as a
    // password. The caret rows sit just outside the shown 10..13, one at 5 before it and one with
    // a selection of 12..14 that runs past its end. In the last row the typed unit belongs at 3,
    // but the later window begins at 500.
    const Case cases[] = {
        {"focus moved", edit("", 0), "x", renamed,
         Unchecked{"the focus moved to another element while typing"}},
        {"a password after", edit("", 0), "x", password,
         Unchecked{"a password field: its text is not read"}},
        {"no caret before", no_caret, "x", edit("x", 1), caret},
        {"no length after", edit("", 0), "x", no_length, caret},
        {"text and length differ after", edit("", 0), "x", longer,
         Unchecked{"the field's text and length there do not agree"}},
        {"no value after", edit("", 0), "x", no_value,
         Unchecked{"the field does not tell its text"}},
        {"no from after", edit("", 0), "x", no_from, Unchecked{"the field does not tell its text"}},
        {"caret before the shown text", window("abc", 10, 40, 5), "x", window("abc", 10, 41, 6),
         Unchecked{"the field did not show its caret"}},
        {"selection past the shown text", window("abc", 10, 40, 12, 2), "x",
         window("abc", 10, 41, 6), Unchecked{"the field did not show its caret"}},
        {"typed part not shown after", window("abc", 0, 1000, 3), "x", window("zzz", 500, 1001, 4),
         Unchecked{"the field is long: the part the host tells does not show all that was typed"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(TypedVerdict, Comparisons) {
    // The field has "lo.com" selected, 6 units from 3. That is a suggestion the next key would
    // replace, so it is left out of the comparison and "hel" remains.
    Field completed = edit("hello.com", 3, 6);
    Field emoji_cut = edit("\xF0\x9F\x98\x80", 1);
    // For the windows that moved, the old one covers 100..110 and typing X at 105 should give
    // "01234X56789". The new one starts at 103, so the two share "34X56789"; the "ab" after it was
    // never seen before and is not held against the typing. Capitals and closing brackets follow
    // the same tolerance as in mcp::typed::same, with the field's start counted only when the text
    // goes in at 0.
    const Case cases[] = {
        {"appended", edit("hello", 5), " world", edit("hello world", 11), Same{}},
        {"a key lost", edit("hello", 5), " world", edit("hello worl", 10),
         Differs{"hello world", "hello worl"}},
        {"capitalised at the field's start", edit("", 0), "hello", edit("Hello", 5), Same{}},
        {"capitalised after a sentence", edit("", 0), "ok. then", edit("ok. Then", 8), Same{}},
        {"no sentence without a blank", edit("", 0), "ok.then", edit("ok.Then", 7),
         Differs{"ok.then", "ok.Then"}},
        {"not at the start of a longer text", edit("a ", 2), "hello", edit("a Hello", 7),
         Differs{"a hello", "a Hello"}},
        {"a closing bracket added", edit("", 0), "(a", edit("(a)", 3), Same{}},
        {"a mark added", edit("", 0), "a", edit("a!", 2), Differs{"a", "a!"}},
        {"a curly apostrophe", edit("", 0), "it's", edit("it\u2019s", 4), Same{}},
        {"an em dash", edit("", 0), "a--b", edit("a\u2014b", 3), Same{}},
        {"inserted before a tail", edit("ac", 1), "b", edit("abc", 2), Same{}},
        {"a selection replaced", edit("hello", 0, 5), "bye", edit("bye", 3), Same{}},
        {"wide characters", edit("", 0), "h\u00E9llo \xF0\x9F\x98\x80",
         edit("h\u00E9llo \xF0\x9F\x98\x80", 8), Same{}},
        {"completion selected by the field", edit("", 0), "hel", completed, Same{}},
        {"completion not selected", edit("", 0), "hel", edit("hello.com", 9),
         Differs{"hel", "hello.com"}},
        {"a window of a long text", window("abc", 100, 1000, 103), "X",
         window("abcX", 100, 1001, 104), Same{}},
        {"windows that moved", window("0123456789", 100, 1000, 105), "X",
         window("34X56789ab", 103, 1001, 106), Same{}},
        // A caret between the halves of a pair: each lone half reads as U+FFFD.
        {"a caret inside a surrogate pair", emoji_cut, "x", edit("\xF0\x9F\x98\x80x", 3),
         Differs{"\uFFFDx\uFFFD", "\xF0\x9F\x98\x80x"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(TypedVerdict, LostText) {
    // The field is shorter than what followed the caret: compared whole, with the typed text at
    // the selection.
    const Case cases[] = {
        {"tail cut", edit("abcdef", 2), "XYZ", edit("ab", 2), Differs{"abXYZcdef", "ab"}},
        {"ends before the caret", edit("hello", 5), " world", edit("hel", 3),
         Differs{"hello world", "hel"}},
        {"a selection's replacement missing", edit("hello", 1, 3), "EY", edit("ho", 1),
         Differs{"hEYo", "ho"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(TypedVerdict, HostNumbersNear2To64) {
    // These windows start at the largest 64-bit number, so adding even their 2 or 3 shown units
    // wraps round to a small offset.
    Field wide_before = window("ab", kMax, kMax, kMax);
    Field wide_after = window("abc", kMax, kMax, kMax);
    // The window's end case has its selection at 2^64 - 2 with a length of 3; the sum wraps to 1,
    // which would look like a place inside the shown "abc". Bounds therefore have to be compared
    // by subtraction or in a way that cannot overflow.
    const Case cases[] = {
        // start + length wraps to 1, inside "abc", in 64 bits.
        {"selection end past 2^64", edit("abc", kMax, 2), "x", edit("abc", 3),
         Unchecked{"the field did not show its caret"}},
        {"a window's end past 2^64", window("abc", 0, kMax, kMax - 1, 3), "x", window("x", 0, 1, 1),
         Unchecked{"the field did not show its caret"}},
        {"from + shown length past 2^64, both", wide_before, "X", wide_after, Differs{"Xab", "ab"}},
        {"length below the tail", window("abc", kMax - 3, kMax, kMax - 3), "x",
         window("abc", 0, 3, 0), Differs{"xabc", "abc"}},
        {"a huge after window", edit("", 0), "x", window("x", kMax, kMax, kMax, kMax),
         Unchecked{"the field is long: the part the host tells does not show all that was typed"}},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
