// Before typing: terminals, fields that cannot be checked, the agent's own text and refusals;
// and the text comparison (norm, same, clip) the verdict stands on.
#include <gtest/gtest.h>

#include <string>

#include "mcp/typed.h"
#include "typed_fields.h"

namespace {

using mcp::field::Field;
using typedtest::edit;
using typedtest::window;

// Checks the decisions made before any key is sent, and the text helpers used to judge the result
// afterwards. terminal looks at the application's name, unchecked gives the reason a field's text
// could not be verified, and own and not_empty together decide whether typing would land beside
// text that is already there. refusal and message put the outcomes into words. norm, same, clip
// and clipped work on plain strings, with no field involved. Most tests are tables whose row name
// is traced, so a failure names its case.
TEST(Typed, Terminals) {
    // Letter case is ignored, but a name with something added, such as a trailing blank or ".bak",
    // does not match, and neither does the bare "dev.warp". A stray invalid byte in front also
    // prevents a match instead of being skipped.
    const struct {
        const char* app;
        bool want;
    } cases[] = {
        {"Com.Apple.Terminal", true},
        {"dev.warp.Warp-Stable", true},
        {"dev.warp", false},
        {"cmd.exe.bak", false},
        {"CMD.EXE", true},
        {"XTerm", true},
        {"UXTerm", true},
        {"org.gnome.Terminal", true},
        {"Gnome-terminal", true},
        {"Xfce4-terminal", true},
        {"Mate-terminal", true},
        {"Lxterminal", true},
        {"kitty", true},
        {"Alacritty", true},
        {"com.gexperts.Tilix", true},
        {"Tilix", true},
        {"Terminator", true},
        {"konsole", true},
        {"org.gnome.TextEditor", false},
        {"", false},
        {"xterm ", false},
        // Unicode lower-casing: the Kelvin sign lowers to "k".
        {"\u212Aitty", true},
        {"\xFFxterm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        EXPECT_EQ(c.want, mcp::typed::terminal(c.app));
    }
}

// Each field here departs from a plain edit in the one property its row is about, except the
// password, which is also a button to show that the password reason comes before the role.
TEST(Typed, Unchecked) {
    Field password = edit("", 0);
    password.role = "button";
    password.password = true;
    Field button = edit("", 0);
    button.role = "button";
    Field novalue = edit("", 0);
    novalue.value.reset();
    Field readonly = edit("a", 1);
    readonly.readonly = true;
    Field nofrom = edit("a", 1);
    nofrom.from.reset();
    Field nolength = edit("a", 1);
    nolength.length.reset();
    Field longer = edit("a", 1);
    longer.length = 2;
    Field multiline = edit("a", 1);
    multiline.multiline = true;
    Field document = edit("a", 1);
    document.role = "document";
    const std::string ret =
        "a Return submits a one-line field: type the text without it and press Return with key, "
        "then it is checked";
    // No value in want means the typing can be checked. The cut window shows 1 unit of 9 and still
    // passes, because text and length have to agree only when the whole text is shown. A Tab is
    // refused even in a text area, whereas a line end is refused only if the field is not marked
    // multiline, whatever its role.
    const struct {
        const char* name;
        Field f;
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"password, whatever its role", password, "x", "a password field: its text is not read"},
        {"a button", button, "x", "the focus is on a button, not on a text field"},
        {"no value", novalue, "x", "the focus is on a edit, not on a text field"},
        {"read-only", readonly, "x", "the field is read-only"},
        {"no from", nofrom, "x", "the field does not tell where its caret is"},
        {"no length", nolength, "x", "the field does not tell where its caret is"},
        {"text and length differ", longer, "x", "the field's text and length there do not agree"},
        {"a window that is cut is fine", window("a", 5, 9, 5), "x", std::nullopt},
        {"a Tab even in a text area", multiline, "a\tb", "a Tab moves the focus"},
        {"a line feed in a text area", multiline, "a\nb", std::nullopt},
        {"a line feed in a one-line field", edit("", 0), "a\nb", ret},
        {"a carriage return in a document not marked multiline", document, "a\rb", ret},
        {"plain text", edit("", 0), "héllo 😀", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, mcp::typed::unchecked(c.f, c.text));
    }
}

TEST(Typed, OwnAndNotEmpty) {
    const Field abc = edit("abc", 3);
    // The second argument is the field as the agent last left it. A different from means other
    // text is shown, so the field no longer counts as the agent's own.
    Field moved = abc;
    moved.from = 1;
    Field reselected = abc;
    reselected.selection = std::pair{uint64_t{0}, uint64_t{3}};
    reselected.length = 7;
    EXPECT_FALSE(mcp::typed::own(abc, std::nullopt));
    EXPECT_FALSE(mcp::typed::own(abc, moved));
    EXPECT_TRUE(mcp::typed::own(abc, reselected));  // selection and length are not compared

    Field document = abc;
    document.role = "document";
    Field multiline = abc;
    multiline.multiline = true;
    Field shorter = abc;
    shorter.length = 2;
    // True means new text would go next to existing text in a one-line field. It is false when the
    // selection would be replaced, when the text is the agent's own, or when text and length
    // disagree and so prove nothing.
    const struct {
        const char* name;
        Field f;
        bool own;
        bool want;
    } cases[] = {
        {"text next to the caret", abc, false, true},
        {"the agent's own text", abc, true, false},
        {"all selected", edit("abc", 0, 3), false, false},
        {"empty", edit("", 0), false, false},
        {"a document", document, false, false},
        {"a text area", multiline, false, false},
        {"shown text and length differ", shorter, false, false},
        {"a window of a long text", window("abc", 10, 40, 12), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, mcp::typed::not_empty(c.f, c.own));
    }
}

TEST(Typed, RefusalAndMessage) {
    EXPECT_EQ(
        "the field already holds \"a\\\"b\" and none of it is selected: nothing was typed, it "
        "would "
        "have gone next to that text. To replace it, select it (click into the field, then key "
        "ctrl+a with window) and type again; to add to it, call type again with append: true",
        mcp::typed::refusal(edit("a\"b", 3), false));
    // A field without a value is quoted as empty, so refusal can be called with any field. The
    // flag chooses between cmd+a and ctrl+a in the advice.
    Field none = edit("", 0);
    none.value.reset();
    EXPECT_NE(std::string::npos, mcp::typed::refusal(none, true).find("holds \"\" and"));
    EXPECT_NE(std::string::npos, mcp::typed::refusal(none, true).find("key cmd+a with window)"));
    EXPECT_EQ(
        "the field reads \"hello worl\", not \"hello world\": keys were lost or changed there. "
        "Nothing after this was done. Select the field's text (click into it, then key cmd+a with "
        "window) and type it again; if it was method keys, use unicode or paste",
        mcp::typed::message(mcp::typed::Differs{"hello world", "hello worl"}, true));
    // Only a difference is worth a message; both other outcomes give an empty string.
    EXPECT_EQ("", mcp::typed::message(mcp::typed::Same{}, true));
    EXPECT_EQ("", mcp::typed::message(mcp::typed::Unchecked{"why"}, false));
}

TEST(Typed, Norm) {
    // A carriage return and line feed become one line feed only in that order: "\n\r" gives two.
    // One character may become several, as the em dash does with "--", so offsets into the
    // normalised text do not fit the original.
    EXPECT_EQ(U"a\nb\nc\n\nd -- ... \"q\" 'x' -  ",
              mcp::typed::norm(
                  "a\r\nb\rc\n\rd \u2014 \u2026 \u201Cq\u201D \u2018x\u2019 \u2013\u00A0\u202F"));
    EXPECT_EQ(U"\"\"\"'\uFFFD", mcp::typed::norm("\u00AB\u00BB\u201E\u201A\xFF"));
    EXPECT_EQ(std::u16string(u"a\U0001F600"), mcp::typed::utf16("a\xF0\x9F\x98\x80"));
}

TEST(Typed, Same) {
    // The comparison is not symmetric: got may have extra blanks, closing brackets or quotes, but
    // may not lack anything from want. A capital is accepted at the field's start, after a line
    // feed, or after a sentence mark followed by a blank. It has to be a one-to-one change of
    // letter, which is why sharp s matches neither "SS" nor its capital form.
    const struct {
        const char* want;
        const char* got;
        bool at_start;
        bool same;
    } cases[] = {
        {"hello", "hello", false, true},
        {"hello", "Hello", true, true},
        {"hello", "Hello", false, false},
        {"ok. then", "ok. Then", false, true},
        {"ok.then", "ok.Then", false, false},
        {"a\nbe", "a\nBe", false, true},
        {"say!  now", "say!  Now", false, true},
        {"(a", "(a)", false, true},
        {"a", "a!", false, false},
        {"a b", "a  b ", false, true},
        {"ab", "a\"` b", false, true},
        {"ab", "a", false, false},
        {"it's", "it\u2019s", false, true},
        {"a--b", "a\u2014b", false, true},
        {"\u00DF", "SS", true, false},
        {"\u00DF", "\u1E9E", true, false},
        {"\u00E9t\u00E9", "\u00C9t\u00E9", true, true},
        {"\u03C3", "\u03A3", true, true},
        {"", " \t)", true, true},
        {"", "x", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.want) + " / " + c.got);
        EXPECT_EQ(c.same, mcp::typed::same(c.want, c.got, c.at_start));
    }
}

TEST(Typed, Clip) {
    // The alphabet repeats every 26 letters, so a slice that is off by a few places does not
    // compare equal.
    std::string letters;
    for (int i = 0; i < 500; ++i) letters += static_cast<char>('a' + i % 26);
    const auto part = [&](std::size_t from, std::size_t to) {
        return letters.substr(from, to - from);
    };
    // The clip is 160 characters long and starts 40 before the given position: 300 gives 260 to
    // 420. Near the end it moves back to stay full, so 190 of 200 starts at 40 and not at 150.
    // Dots mark only the sides where something was left out.
    EXPECT_EQ("…" + part(260, 420) + "…", mcp::typed::clip(letters, 300));
    EXPECT_EQ(part(0, 100), mcp::typed::clip(part(0, 100), 90));
    EXPECT_EQ("…" + part(40, 200), mcp::typed::clip(part(0, 200), 190));
    EXPECT_EQ(part(0, 160) + "…", mcp::typed::clip(part(0, 161), 0));
    // Characters, not bytes: 200 two-byte letters at 70 start at 30.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\u00E9";
    std::string want = "…";
    for (int i = 0; i < 160; ++i) want += "\u00E9";
    EXPECT_EQ(want + "…", mcp::typed::clip(wide, 70));

    // Both texts are cut around their first difference, here 299, so each shows 259 to 419 and the
    // two can be compared side by side.
    const auto [w, g] = mcp::typed::clipped(letters, part(0, 299) + "!" + part(300, 500));
    EXPECT_EQ("…" + part(259, 419) + "…", w);
    EXPECT_EQ("…" + part(259, 299) + "!" + part(300, 419) + "…", g);
    EXPECT_EQ(std::pair(std::string("ab"), std::string("abc")), mcp::typed::clipped("ab", "abc"));
}

}  // namespace
