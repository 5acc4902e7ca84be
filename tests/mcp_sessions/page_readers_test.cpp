// The readers of the page's computer list and tab outcomes: each refusal names what was wrong, one
// bad computer refuses the list, and what reads holds the page's values.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "mcp/sessions/page_readers.h"

namespace {

using mcp::sessions::CatalogEntry;
using mcp::sessions::OpenResult;
using nlohmann::json;

// One refused input as a table row: `what` labels the case in a failure message, `input` goes to
// the reader, and `error` must match the reader's text exactly.
struct Refusal {
    const char* what;
    json input;
    std::string error;
};

// Each case refused by `read` with its own text.
template <class Reader, size_t N>
void expect_refusals(Reader read, const Refusal (&cases)[N]) {
    for (const auto& c : cases) {
        const auto got = read(c.input);
        // ASSERT_FALSE leaves only this helper. The first accepted input ends its table, since it
        // has no error to compare, while the calling test goes on with its later checks.
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }
}

TEST(McpPageReaders, CatalogueRefusesTheWholeListForOneBadComputer) {
    // A valid computer placed before a bad one in some rows, so a refusal there shows that entries
    // already read are not returned on their own.
    const json office = {{"id", "c1"}, {"name", "Office"}, {"os", "linux"}};
    // The nested braces decide the JSON: pairs that start with a string make an object, and one
    // more pair of braces puts that object in a list. The last row has a wrong `id`, a wrong
    // `name` and no `os`, and the error names `id`, so the order of the checks is under test too.
    const Refusal cases[] = {
        {"not a list", json::object(), "invalid type: object, expected a sequence"},
        {"null list", nullptr, "invalid type: null, expected a sequence"},
        {"element not an object",
         {office, "Lab"},
         "invalid type: expected an object for a computer"},
        {"element an array",
         {json::array({"c2", "Lab", "linux"})},
         "invalid type: expected an object for a computer"},
        {"missing id", {{{"name", "Lab"}, {"os", "linux"}}}, "missing field `id`"},
        {"missing os after a good one",
         {office, {{"id", "c2"}, {"name", "Lab"}}},
         "missing field `os`"},
        {"name a number",
         {{{"id", "c2"}, {"name", 7}, {"os", "linux"}}},
         "invalid type: number, expected a string for `name`"},
        {"os null",
         {{{"id", "c2"}, {"name", "Lab"}, {"os", nullptr}}},
         "invalid type: null, expected a string for `os`"},
        {"first fault in member order",
         {{{"id", 1}, {"name", 2}}},
         "invalid type: number, expected a string for `id`"},
    };
    expect_refusals(mcp::sessions::read_catalog, cases);

    // Unknown members such as `extra` do not refuse a computer, and the spaces in " lab " must
    // survive, so the reader may not trim names.
    const auto read = mcp::sessions::read_catalog(
        {office, {{"id", "c2"}, {"name", " lab "}, {"os", "windows"}, {"extra", {1, 2}}}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(),
              (std::vector<CatalogEntry>{{"c1", "Office", "linux"}, {"c2", " lab ", "windows"}}));
    // An empty list is a valid answer with no computers, unlike null, which is refused above.
    EXPECT_TRUE(mcp::sessions::read_catalog(json::array()).value().empty());
}

TEST(McpPageReaders, RequestIsAnyUnsignedSixtyFourBitNumber) {
    // Negative whole numbers get their own text, while the other wrong types are named in the
    // error. The smallest int64_t has no positive counterpart, so a check that negated the value
    // first would overflow on it.
    const Refusal cases[] = {
        {"negative", -1, "expected an unsigned integer"},
        {"most negative", std::numeric_limits<int64_t>::min(), "expected an unsigned integer"},
        {"fraction", 1.5, "invalid type: number, expected an integer"},
        {"text", "7", "invalid type: string, expected an integer"},
        {"null", nullptr, "invalid type: null, expected an integer"},
        {"boolean", true, "invalid type: boolean, expected an integer"},
    };
    expect_refusals(mcp::sessions::read_request, cases);
    // Numbers as the page's JSON text gives them, the top of the range included.
    for (const uint64_t n : {uint64_t{0}, uint64_t{7}, uint64_t{1} << 63, ~uint64_t{0}}) {
        // Parsing text makes nlohmann store a non-negative number as unsigned, which 2^63 and 2^64
        // - 1 need because they do not fit in int64_t.
        const auto read = mcp::sessions::read_request(json::parse(std::to_string(n)));
        ASSERT_TRUE(read) << n << ": " << read.error();
        EXPECT_EQ(read.value(), n);
    }
    // A value built in code rather than parsed keeps a small number signed.
    EXPECT_EQ(mcp::sessions::read_request(json(int64_t{7})).value(), 7u);
}

TEST(McpPageReaders, TabOutcomeRefusesMissingAndMistypedMembers) {
    // Which members are required depends on the outcome: `session` needs `session` and `attached`,
    // `failed` needs `code`. Letter case counts, so `Session` is an unknown outcome.
    const Refusal cases[] = {
        {"not an object", json::array(), "invalid type: expected an object"},
        {"no outcome", json::object(), "missing field `outcome`"},
        {"outcome a number",
         {{"outcome", 1}},
         "invalid type: number, expected a string for `outcome`"},
        {"unknown outcome",
         {{"outcome", "Session"}},
         "unknown variant `Session`, expected one of `session`, `waiting`, `failed`"},
        {"session without attached",
         {{"outcome", "session"}, {"session", "s-1"}},
         "missing field `attached`"},
        {"session without its id",
         {{"outcome", "session"}, {"attached", true}},
         "missing field `session`"},
        {"attached as text",
         {{"outcome", "session"}, {"session", "s-1"}, {"attached", "true"}},
         "invalid type: string, expected a boolean for `attached`"},
        {"session id a number",
         {{"outcome", "session"}, {"session", 3}, {"attached", false}},
         "invalid type: number, expected a string for `session`"},
        {"failed without code",
         {{"outcome", "failed"}, {"session", "s-1"}},
         "missing field `code`"},
        {"code null",
         {{"outcome", "failed"}, {"code", nullptr}},
         "invalid type: null, expected a string for `code`"},
    };
    expect_refusals(mcp::sessions::read_open_result, cases);
    // OpenResult::from_json must refuse the same inputs, but here just the refusal is compared,
    // not its text.
    for (const auto& c : cases) EXPECT_FALSE(OpenResult::from_json(c.input)) << c.what;

    // Members another outcome would need are ignored.
    const auto waiting = mcp::sessions::read_open_result({{"outcome", "waiting"}, {"code", 5}});
    ASSERT_TRUE(waiting) << waiting.error();
    // The numeric `code` is neither type-checked nor copied. A waiting result equals a
    // default-built OpenResult, so changing that default breaks this case.
    EXPECT_EQ(waiting.value(), OpenResult{});
    const auto session = mcp::sessions::read_open_result(
        {{"outcome", "session"}, {"session", "s-1"}, {"attached", true}, {"code", 1}});
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session.value(), (OpenResult{OpenResult::Outcome::Session, "s-1", true, ""}));
    const auto failed = mcp::sessions::read_open_result(
        {{"outcome", "failed"}, {"code", "offline"}, {"attached", "x"}});
    ASSERT_TRUE(failed) << failed.error();
    // `attached` has the wrong type here, yet it belongs to another outcome, so it causes no
    // refusal and the result keeps false.
    EXPECT_EQ(failed.value(), (OpenResult{OpenResult::Outcome::Failed, "", false, "offline"}));
}

}  // namespace
