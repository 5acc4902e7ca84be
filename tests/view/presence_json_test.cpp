/*
 * Checks how a presence question is read from JSON and how an answer is written back. A question
 * may be an object or a positional array, and both forms must give the same fields. Refusals are
 * compared as whole texts, so a change of wording fails here.
 */
#include "view/presence_json.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// An empty string stands for success, so one comparison covers both outcomes.
std::string failure(const presence::Result<presence::Asked>& r) {
    const auto* f = std::get_if<presence::Failure>(&r);
    return f ? f->code : "";
}

TEST(PresenceJson, AskedInBothForms) {
    // Unknown fields are ignored, null equals absent, and an array may leave out its tail.
    struct Case { const char* text; const char* id; std::optional<std::string> key, address; };
    const Case cases[] = {
        {R"({"id":"a","key":"k","address":"1-2","other":5})", "a", "k", "1-2"},
        {R"({"id":"a","key":null})", "a", std::nullopt, std::nullopt},
        {R"(["a"])", "a", std::nullopt, std::nullopt},
        {R"(["a",null,"123 456 789"])", "a", std::nullopt, "123 456 789"},
        {R"(["a","k"])", "a", "k", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = presence::asked_from_json(json::parse(c.text));
        // Must stay ahead of std::get<0>, which throws when the result holds a failure.
        ASSERT_EQ(failure(r), "");
        const auto& a = std::get<0>(r);
        EXPECT_EQ(a.id, c.id);
        EXPECT_EQ(a.key, c.key);
        EXPECT_EQ(a.address, c.address);
    }
}

TEST(PresenceJson, AskedRefusals) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"key":"k"})", "missing field `id`"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"a","address":7})", "invalid type: integer `7`, expected a string"},
        {R"([])", "invalid length 0, expected struct Asked with 3 elements"},
        {R"(["a",null,null,null])", "invalid length 4, expected struct Asked with 3 elements"},
        {R"([null])", "invalid type: null, expected a string"},
        {R"("a")", "invalid type: string \"a\", expected struct Asked"},
        {R"(true)", "invalid type: boolean `true`, expected struct Asked"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(failure(presence::asked_from_json(json::parse(text))), want) << text;
}

TEST(PresenceJson, ItemAlwaysCarriesRtt) {
    // The dumped text is compared, so a missing time has to appear as null and not as an absent
    // key.
    EXPECT_EQ(presence::to_json({"a", true, 342}).dump(), R"({"id":"a","online":true,"rtt_ms":342})");
    EXPECT_EQ(presence::to_json({"b", false, std::nullopt}).dump(), R"({"id":"b","online":false,"rtt_ms":null})");
}

}  // namespace
