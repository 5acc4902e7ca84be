// Agent socket lines: both readers on the cases that decide them, and the writers' member order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/wire.h"

namespace {

using namespace mcp::wire;

struct Kind {
    const char* name;
    std::string line;
    int want;  // BridgeLine / AppLine alternative index
};

TEST(WireFromBridge, ClassifiesEachLine) {
    // The members come without their braces, so a row can add a further member, a duplicate or a
    // cancel before closing the object.
    const std::string call = R"("id":3,"call":"act","args":{},"client":{"name":"n","version":"v"})";
    const std::vector<Kind> cases = {
        {"empty", "", 2},
        {"spaces", "   ", 2},
        {"number", "12", 2},
        {"cancel integer", R"({"cancel":12})", 1},
        {"cancel wins over a call", "{" + call + R"(,"cancel":12})", 1},
        {"cancel text", R"({"cancel":"12"})", 2},
        {"cancel negative", R"({"cancel":-1})", 2},
        {"cancel with fraction", R"({"cancel":12.0})", 2},
        {"cancel of another type beside a call reads as the call", "{" + call + R"(,"cancel":"x"})", 0},
        {"call", "{" + call + "}", 0},
        {"call with extra member", "{" + call + R"(,"more":1})", 0},
        {"call naming id twice", "{" + call + R"(,"id":3})", 2},
        {"client naming name twice", R"({"id":3,"call":"a","args":1,"client":{"name":"n","name":"m","version":"v"}})", 2},
        {"args repeated inside stay a value", R"({"id":3,"call":"a","args":{"k":1,"k":2},"client":{"name":"n","version":"v"}})", 0},
        {"id negative", R"({"id":-1,"call":"a","args":1,"client":{"name":"n","version":"v"}})", 2},
        {"id with fraction", R"({"id":1.5,"call":"a","args":1,"client":{"name":"n","version":"v"}})", 2},
        {"id with exponent", R"({"id":1e2,"call":"a","args":1,"client":{"name":"n","version":"v"}})", 2},
        {"id above 64 bits", R"({"id":18446744073709551616,"call":"a","args":1,"client":{"name":"n","version":"v"}})", 2},
        {"args missing", R"({"id":1,"call":"a","client":{"name":"n","version":"v"}})", 2},
        {"array form", R"([7,"act",{},["n","v",null],null])", 0},
        {"array form short", R"([7,"act",{},["n","v",null]])", 2},
        {"client array short", R"([7,"act",{},["n","v"],null])", 2},
        {"too deep", std::string(200, '[') + std::string(200, ']'), 2},
    };
    // The rows pin what falls through. A cancel of the wrong type beside a full call still reads
    // as the call, while a valid one wins over it. Repeated names are refused in the line and in
    // client, but not inside args, which is carried as a plain value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(from_bridge(c.line).index()), c.want);
    }
}

TEST(WireFromBridge, ReadsCallMembers) {
    // The members stand in reverse order to show that order does not matter when reading. The id
    // is 2^64-1, the largest that fits; one more is refused in the table above.
    auto got = from_bridge(R"({"progress":0,"client":{"cwd":null,"version":"v","name":"n"},"args":null,"call":"act","id":18446744073709551615})");
    ASSERT_TRUE(std::holds_alternative<CallLine>(got));
    const auto& c = std::get<CallLine>(got);
    EXPECT_EQ(c.id, UINT64_MAX);
    // A null args is a value that is present, whereas a line with no args at all is not a call.
    EXPECT_TRUE(c.args.is_null());
    EXPECT_FALSE(c.client.cwd);
    ASSERT_TRUE(c.progress);
    EXPECT_EQ(*c.progress, Json(0)) << "the token 0 is a token";
    // In the array form position replaces names: id, call, args, client, progress, with client
    // itself as name, version, cwd. Every position must be filled, so an absent cwd or progress is
    // sent as null.
    auto arr = std::get<CallLine>(from_bridge(R"([7,"act",{},["n","v","/w"],"p"])"));
    EXPECT_EQ(arr.id, 7u);
    EXPECT_EQ(arr.client.cwd, "/w");
    EXPECT_EQ(arr.progress, Json("p"));
    // A null progress means no token, unlike the 0 above, so a reader must test for presence and
    // not for a truthy value.
    EXPECT_FALSE(std::get<CallLine>(from_bridge(R"({"id":1,"call":"a","args":1,"client":{"name":"n","version":"v"},"progress":null})")).progress);
}

TEST(WireFromApp, ClassifiesEachLine) {
    // The kinds are told apart by their members, and hello comes first. A line that has halvane
    // with a bad value does not fall back to a result, even with id and result present. In the
    // same way a progress member rules out a result: with done and message lacking, that line is
    // nothing.
    const std::vector<Kind> cases = {
        {"hello", R"({"halvane":1,"version":"1.0"})", 0},
        {"hello of another generation", R"({"halvane":2,"version":"1.0"})", 0},
        {"hello generation text", R"({"halvane":"1","version":"1.0","id":1,"result":2})", 3},
        {"hello generation above 32 bits", R"({"halvane":4294967296,"version":"1.0"})", 3},
        {"hello without version", R"({"halvane":1})", 3},
        {"hello wins over progress", R"({"halvane":1,"version":"v","progress":1,"done":1,"message":""})", 0},
        {"result", R"({"id":4,"result":null})", 1},
        {"result array form", R"([4,{"a":1}])", 1},
        {"id alone", R"({"id":4})", 3},
        {"progress", R"({"progress":"t","done":1,"message":"m"})", 2},
        {"progress total null", R"({"progress":"t","done":1,"total":null,"message":"m"})", 2},
        {"progress never a result", R"({"progress":"t","id":4,"result":1})", 3},
        {"error line", R"({"error":"not a call"})", 3},
        {"carriage return is white space", "{\"id\":4,\"result\":1}\r", 1},
        {"not json", "{", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(from_app(c.line).index()), c.want);
    }
}

TEST(WireWrite, MembersInTableOrderAndBack) {
    // The args are built as b then a but come out as a then b, since the JSON object sorts its
    // keys. The line's own members keep a fixed order that is not alphabetical.
    CallLine call{9, "act", Json{{"b", 1}, {"a", 2}}, ClientLine{"n", "v", std::nullopt}, std::nullopt};
    EXPECT_EQ(write(call), R"({"id":9,"call":"act","args":{"a":2,"b":1},"client":{"name":"n","version":"v"},"progress":null})");
    // Until here cwd was absent and left out of the line, while the absent progress was written as
    // null. Setting both shows the full form, which must also read back equal.
    call.client.cwd = "/home/u";
    call.progress = Json{{"z", 1}, {"y", 2}};
    const std::string line = write(call);
    EXPECT_EQ(line, R"({"id":9,"call":"act","args":{"a":2,"b":1},"client":{"name":"n","version":"v","cwd":"/home/u"},"progress":{"y":2,"z":1}})");
    EXPECT_EQ(std::get<CallLine>(from_bridge(line)), call);

    EXPECT_EQ(write(Hello{1, "1.0.59"}), R"({"halvane":1,"version":"1.0.59"})");
    EXPECT_EQ(write(ResultLine{3, Json{{"isError", false}}}), R"({"id":3,"result":{"isError":false}})");
    // An absent total is written as null and read back as absent, so the round trip below gives an
    // equal value.
    const ProgressLine p{Json(1), 2, std::nullopt, "m"};
    EXPECT_EQ(write(p), R"({"progress":1,"done":2,"total":null,"message":"m"})");
    EXPECT_EQ(std::get<ProgressLine>(from_app(write(p))), p);
    EXPECT_EQ(cancel_line(5), R"({"cancel":5})");
    EXPECT_EQ(std::get<Cancel>(from_bridge(cancel_line(5))).id, 5u);
    // Text from the far side that is not UTF-8 is written with replacement characters, never thrown.
    call.call = "a\xff";
    // The byte FF cannot occur in UTF-8; the three bytes looked for are U+FFFD, the replacement
    // character.
    EXPECT_NE(write(call).find("a\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
