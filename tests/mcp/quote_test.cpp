/*
 * Checks that quoted() puts text in double quotes with unprintable characters escaped, and that
 * char_count() counts code points rather than bytes; in both, an invalid UTF-8 byte stands for one
 * character.
 */
#include "mcp/quote.h"

#include <gtest/gtest.h>

namespace {

TEST(Quoted, EscapesWhatDoesNotPrint) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // The short escapes need an explicit length of 4, or the string would end before its zero
    // byte. The literal in the last case is split because "\xffb" would be read as a single hex
    // escape.
    const Case cases[] = {
        {"plain", "Notes", R"("Notes")"},
        {"empty", "", R"("")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"short escapes", std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"other controls", "\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"cyrillic and emoji print", "Корзина 🗑", "\"Корзина 🗑\""},
        {"single quote prints", "it's", "\"it's\""},
        {"no-break space", "a\u00a0b", R"("a\u{a0}b")"},
        {"combining mark", "e\u0301", R"("e\u{301}")"},
        {"zero-width joiner", "a\u200db", R"("a\u{200d}b")"},
        {"line separator", "a\u2028b", R"("a\u{2028}b")"},
        {"private use", "\ue000", R"("\u{e000}")"},
        {"not UTF-8", "a\xff" "b\xc3", "\"a\uFFFDb\uFFFD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::quoted(c.text), c.want);
    }
}

TEST(CharCount, CountsScalarValues) {
    EXPECT_EQ(mcp::char_count(""), 0u);
    EXPECT_EQ(mcp::char_count("abc"), 3u);
    EXPECT_EQ(mcp::char_count("яя"), 2u);
    EXPECT_EQ(mcp::char_count("🗑"), 1u);
    // The broken byte counts as one, giving 2.
    EXPECT_EQ(mcp::char_count("a\xff"), 2u);
}

}  // namespace
