/*
 * Pins how a language code is cut from a locale-like tag: two or three ASCII letters, lower-cased,
 * or nullopt.
 */
#include "mcp/act/lang.h"

#include <gtest/gtest.h>

namespace {

TEST(LangOf, ReadsTheCodeBeforeTheFirstSeparator) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    // {} stands for nullopt. "de AT" passes but "en\tUS" does not, because a space separates and a
    // tab doesn't.
    const Case cases[] = {
        {"en", "en"},          {"en-US", "en"},       {"EN", "en"},          {"RU", "ru"},
        {"pt_BR", "pt"},       {"deu", "deu"},        {"zh-Hans", "zh"},     {"de AT", "de"},
        {"English", {}},       {"com.apple.keylayout.US", {}},               {"", {}},
        {"e", {}},             {"-en", {}},           {"e1", {}},            {"abcd", {}},
        {"\xd1\x80\xd1\x83", {}},  // "ру": two letters, but not a to z
        {"en\tUS", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mcp::act::lang_of(c.text), c.want);
    }
}

}  // namespace
