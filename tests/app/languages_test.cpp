// The preferred languages from the system's language names.
#include "app/shell/languages.h"

#include <gtest/gtest.h>

namespace {

// Underscores become hyphens, C and POSIX are dropped, and names with a charset or modifier add no
// entry of their own. The first of equal tags keeps its place: "ru_RU", "ru", "ru_RU" gives
// "ru-RU", "ru". An empty result falls back to "en-US".
TEST(PreferredLanguages, FromTheSystemNames) {
    struct LanguageCase {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> want;
    };
    const LanguageCase cases[] = {
        {"two languages with their variants",
         {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "zh_TW.UTF-8", "zh_TW", "zh", "C"},
         {"de-DE", "de", "zh-TW", "zh"}},
        {"C alone", {"C.UTF-8", "C"}, {"en-US"}},
        {"POSIX alone", {"POSIX"}, {"en-US"}},
        {"nothing at all", {}, {"en-US"}},
        {"a modifier variant", {"sr_RS@latin", "sr_RS", "sr"}, {"sr-RS", "sr"}},
        {"repeats", {"ru_RU", "ru", "ru_RU"}, {"ru-RU", "ru"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, shell::preferred_languages(c.names));
    }
}

TEST(PreferredLanguages, ScriptFreezesTheListAndKeepsNamesOutOfTheSource) {
    EXPECT_EQ(shell::languages_script({"ru-RU", "en"}),
              "Object.defineProperty(window, \"__HALVANE_LANGUAGES__\", {value: "
              "Object.freeze(JSON.parse(\"[\\\"ru-RU\\\",\\\"en\\\"]\")), enumerable: true});");
    // The list is JSON inside a script string, so it is quoted twice. The quote that ends this
    // name must therefore appear as `\"`, never directly after `//`.
    const auto hostile = shell::languages_script({"\"]));alert(1)//"});
    EXPECT_EQ(hostile.find("alert(1)//\"") , std::string::npos);
}

}  // namespace
