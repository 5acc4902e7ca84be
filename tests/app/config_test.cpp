// The compiled-in configuration: the service URL rule, the updater key, the main window and
// the content policy.
#include "app/config.h"

#include <gtest/gtest.h>

namespace {

TEST(Config, ApiUrlFromEnvironmentValue) {
    struct Case {
        const char* name;
        const char* env;  // nullptr: unset
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"unset", nullptr, std::string(config::kBuiltinApiUrl)},
        {"blanks and slashes", "  https://api.test:8443// \t", "https://api.test:8443"},
        {"empty", "", std::nullopt},
        {"blanks", "   ", std::nullopt},
        {"slashes only", "///", std::nullopt},
        {"path kept", "http://127.0.0.1:9/base/", "http://127.0.0.1:9/base"},
        {"not utf-8", "http://a\xff", std::string(config::kBuiltinApiUrl)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config::api_url_from(c.env), c.want);
    }
    // Pins the length, so an accidental edit of the built-in address shows up here.
    EXPECT_EQ(config::kBuiltinApiUrl.size(), 25u);
}

// The environment belongs to the whole process, so the test ends with the variable unset. Each
// change must show on the next call, which rules out caching the first answer.
TEST(Config, ApiUrlIsReadAfreshEachCall) {
    ::setenv("BRELLIX_API_URL", "https://one.test/", 1);
    EXPECT_EQ(config::api_url(), "https://one.test");
    ::setenv("BRELLIX_API_URL", "", 1);
    EXPECT_EQ(config::api_url(), std::nullopt);
    ::unsetenv("BRELLIX_API_URL");
    EXPECT_EQ(config::api_url(), std::string(config::kBuiltinApiUrl));
}

// A wrong type, a blank text or a section that is no object all count as having no key, without an
// exception.
TEST(Config, UpdaterPubkey) {
    using nlohmann::json;
    struct Case {
        const char* name;
        json plugins;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"no section", json::object(), std::nullopt},
        {"not a text", {{"updater", {{"pubkey", 5}}}}, std::nullopt},
        {"blanks", {{"updater", {{"pubkey", "  \n"}}}}, std::nullopt},
        {"trimmed", {{"updater", {{"pubkey", " abc "}}}}, "abc"},
        {"not an object", json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config::updater_pubkey(c.plugins), c.want);
    }
    // Without an argument the compiled-in section is read; the length is that of the trimmed key.
    const auto key = config::updater_pubkey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 152u);
    EXPECT_EQ(config::build().plugins["updater"]["requireSignedVersion"], true);
}

TEST(Config, MainWindowIsHiddenCentredWithMinimum) {
    const auto c = config::build();
    EXPECT_EQ(c.main.label, "main");
    EXPECT_EQ(c.main.title, "Halvane");
    EXPECT_EQ(c.main.page, "/index.html");
    // The window is created hidden because the start decides about showing it, and with `--hidden`
    // it must not appear.
    EXPECT_FALSE(c.main.visible);
    EXPECT_TRUE(c.main.centred);
    EXPECT_EQ(std::pair(c.main.width, c.main.height), std::pair(1280, 800));
    EXPECT_EQ(std::pair(c.main.min_width, c.main.min_height), std::pair(960, 640));
    EXPECT_FALSE(c.main.file_drop);
}

// Hashes join `script-src` after 'self' and nowhere else; without any, the directive ends right
// after 'self', with no stray space.
TEST(Config, ContentPolicyListsHashesInScriptSrc) {
    EXPECT_EQ(config::content_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_NE(config::content_policy("'sha256-AA=' 'sha256-BB='")
                  .find("script-src 'self' 'sha256-AA=' 'sha256-BB='; style-src"),
              std::string::npos);
}

}  // namespace
