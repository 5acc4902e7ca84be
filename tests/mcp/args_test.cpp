/*
 * Checks how JSON tool arguments become typed structs, and the exact text of the refusal when they
 * don't. Each case goes through one of two helpers: read_ok for input that must parse, which
 * returns the struct, and fault_of for input that must fail, which returns the text the agent
 * sees. Both rest on parse, whose result holds either args or a failed result. Arguments come as
 * an object, where keys name the fields, or as an array, where position does. The fault texts are
 * compared whole, so a change of wording breaks a case here.
 */
#include "mcp/tools/args.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace mcp::tools;

// The agent reads the failed result's one text block.
template <class R>
std::string fault_of(const char* arguments) {
    // json::parse throws on malformed text, so the literals must be valid JSON; a fault returned
    // from here comes from the typed reading, not from the syntax.
    const Parsed<R> p = parse<R>(json::parse(arguments));
    EXPECT_FALSE(p.args);
    // EXPECT doesn't leave the function. If parse wrongly succeeds, this returns an empty string,
    // so the lines below don't look up keys in a const result that lacks them.
    if (p.args) return {};
    EXPECT_EQ(p.failed["isError"], true);
    EXPECT_EQ(p.failed["structuredContent"]["error"], "bad_request");
    return p.failed["content"][0]["text"];
}

template <class R>
R read_ok(const char* arguments) {
    Parsed<R> p = parse<R>(json::parse(arguments));
    EXPECT_TRUE(p.args) << p.failed.dump();
    // The failure has been recorded by now; a default R lets the caller's field comparisons run
    // instead of dereferencing empty args.
    return p.args ? *p.args : R{};
}

TEST(ToolArgs, OpenArgs) {
    // The unknown key "extra" is ignored, and relay stays false when left out.
    const auto a = read_ok<OpenArgs>(R"({"computer":"c1","extra":5})");
    EXPECT_EQ(a.computer, "c1");
    EXPECT_FALSE(a.relay);
    EXPECT_TRUE(read_ok<OpenArgs>(R"({"relay":true,"computer":"c"})").relay);
    // In the array form computer comes first and relay second; relay, being last and defaulted,
    // may be missing.
    EXPECT_TRUE(read_ok<OpenArgs>(R"(["c",true])").relay);
    EXPECT_EQ(read_ok<OpenArgs>(R"(["c"])").computer, "c");

    EXPECT_EQ(fault_of<OpenArgs>("{}"), "bad_request: missing field `computer`");
    // relay may be absent but not null: null is a wrong type for a plain boolean, unlike for the
    // optional fields of UploadArgs.
    EXPECT_EQ(fault_of<OpenArgs>(R"({"computer":"c1","relay":null})"),
              "bad_request: invalid type: null, expected a boolean");
    // Keys are read in ascending byte order: "computer" is met before "relay".
    EXPECT_EQ(fault_of<OpenArgs>(R"({"relay":1,"computer":2})"),
              "bad_request: invalid type: integer `2`, expected a string");
    // A value that is neither object nor array is refused as a whole, so the text names the struct
    // and not a field.
    EXPECT_EQ(fault_of<OpenArgs>("null"), "bad_request: invalid type: null, expected struct OpenArgs");
    EXPECT_EQ(fault_of<OpenArgs>(R"("c1")"), R"(bad_request: invalid type: string "c1", expected struct OpenArgs)");
    // Too short and too long read differently: the first names the struct with its full count of
    // 2, although one element would do, the second only says that there are too many.
    EXPECT_EQ(fault_of<OpenArgs>("[]"), "bad_request: invalid length 0, expected struct OpenArgs with 2 elements");
    EXPECT_EQ(fault_of<OpenArgs>(R"(["c",false,1])"), "bad_request: invalid length 3, expected fewer elements in array");
}

TEST(ToolArgs, SessionArg) {
    EXPECT_EQ(read_ok<SessionArg>(R"({"session":"s"})").session, "s");
    EXPECT_EQ(read_ok<SessionArg>(R"(["s"])").session, "s");
    EXPECT_EQ(fault_of<SessionArg>(R"({"session":null})"), "bad_request: invalid type: null, expected a string");
    EXPECT_EQ(fault_of<SessionArg>("{}"), "bad_request: missing field `session`");
    // With a single field the text uses the singular "element".
    EXPECT_EQ(fault_of<SessionArg>("[]"), "bad_request: invalid length 0, expected struct SessionArg with 1 element");
    EXPECT_EQ(fault_of<SessionArg>("7"), "bad_request: invalid type: integer `7`, expected struct SessionArg");
}

TEST(ToolArgs, UploadArgs) {
    // A negative coordinate is read as it stands; the reader looks at type and count here, not at
    // range.
    const auto a = read_ok<UploadArgs>(R"({"session":"s","paths":["/a","/b"],"drop_at":[-1,2],"transfer":"t","cancel":true})");
    EXPECT_EQ(a.paths, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(a.drop_at, (Point{-1, 2}));
    EXPECT_EQ(a.transfer, "t");
    EXPECT_TRUE(a.cancel);
    // For these three optional fields null means the same as absent.
    const auto nulls = read_ok<UploadArgs>(R"({"session":"s","paths":null,"drop_at":null,"transfer":null})");
    EXPECT_FALSE(nulls.paths);
    EXPECT_FALSE(nulls.drop_at);
    EXPECT_FALSE(nulls.transfer);
    EXPECT_FALSE(nulls.cancel);
    // Four elements serve five fields: null fills the place of transfer, and cancel takes its
    // default.
    const auto arr = read_ok<UploadArgs>(R"(["s",["/x"],[1,2],null])");
    EXPECT_EQ(arr.drop_at, (Point{1, 2}));
    EXPECT_FALSE(arr.cancel);

    // drop_at is exactly a pair: [10] is told the length it should have, [1,2,3] that it has too
    // many elements.
    EXPECT_EQ(fault_of<UploadArgs>(R"({"session":"s","drop_at":[10]})"),
              "bad_request: invalid length 1, expected an array of length 2");
    EXPECT_EQ(fault_of<UploadArgs>(R"({"session":"s","drop_at":[1,2,3]})"),
              "bad_request: invalid length 3, expected fewer elements in array");
    EXPECT_EQ(fault_of<UploadArgs>(R"({"session":"s","drop_at":"here"})"),
              R"(bad_request: invalid type: string "here", expected an array of length 2)");
    // Coordinates are whole 64-bit numbers; 0.5 is refused rather than rounded.
    EXPECT_EQ(fault_of<UploadArgs>(R"({"session":"s","drop_at":[1,0.5]})"),
              "bad_request: invalid type: floating point `0.5`, expected i64");
    // A lone string is not taken as a list of one.
    EXPECT_EQ(fault_of<UploadArgs>(R"({"session":"s","paths":"/a"})"),
              R"(bad_request: invalid type: string "/a", expected a sequence)");
    EXPECT_EQ(fault_of<UploadArgs>(R"({"session":"s","paths":[1]})"),
              "bad_request: invalid type: integer `1`, expected a string");
    EXPECT_EQ(fault_of<UploadArgs>(R"({"session":"s","cancel":null})"),
              "bad_request: invalid type: null, expected a boolean");
    // The optional positions of the array form must be filled; only the defaulted last one may be left out.
    EXPECT_EQ(fault_of<UploadArgs>(R"(["s"])"), "bad_request: invalid length 1, expected struct UploadArgs with 5 elements");
}

TEST(ToolArgs, DownloadArgs) {
    const auto a = read_ok<DownloadArgs>(R"({"session":"s","to":"shots","transfer":null})");
    EXPECT_EQ(a.to, "shots");
    EXPECT_FALSE(a.transfer);
    EXPECT_FALSE(a.cancel);
    EXPECT_TRUE(read_ok<DownloadArgs>(R"(["s",null,"t",true])").cancel);
    EXPECT_EQ(fault_of<DownloadArgs>(R"({"to":"x"})"), "bad_request: missing field `session`");
    // This fills session and to but stops before transfer, which needs at least a null; only
    // cancel has a default in the array form.
    EXPECT_EQ(fault_of<DownloadArgs>(R"(["s",null])"),
              "bad_request: invalid length 2, expected struct DownloadArgs with 4 elements");
    // A surplus element is refused, whereas an unknown key in an object is ignored.
    EXPECT_EQ(fault_of<DownloadArgs>(R"(["s",null,null,false,0])"),
              "bad_request: invalid length 5, expected fewer elements in array");
}

TEST(ToolArgs, ActArgs) {
    // An action also has two forms: an object with its tag under "action", or an array with the
    // tag first. Their order is kept, and screenshot falls back to Auto.
    const auto a = read_ok<ActArgs>(R"({"session":"s","actions":[{"action":"wait","duration":1},["cursor_position"]]})");
    ASSERT_EQ(a.actions.size(), 2u);
    EXPECT_EQ(a.actions[0].kind, Kind::Wait);
    EXPECT_EQ(a.actions[1].kind, Kind::CursorPosition);
    EXPECT_EQ(a.screenshot, ShotMode::Auto);
    // An empty list is fine for the reader; it is check_act that later refuses a call with 0
    // actions.
    EXPECT_TRUE(read_ok<ActArgs>(R"({"session":"s","actions":[]})").actions.empty());
    EXPECT_EQ(read_ok<ActArgs>(R"({"session":"s","actions":[],"screenshot":"never"})").screenshot, ShotMode::Never);
    // A mode may also be written as a map with the variant's name as its key and null as the
    // value.
    EXPECT_EQ(read_ok<ActArgs>(R"({"session":"s","actions":[],"screenshot":{"always":null}})").screenshot, ShotMode::Always);
    EXPECT_EQ(read_ok<ActArgs>(R"(["s",[],"always"])").screenshot, ShotMode::Always);

    EXPECT_EQ(fault_of<ActArgs>(R"({"session":"s"})"), "bad_request: missing field `actions`");
    EXPECT_EQ(fault_of<ActArgs>(R"({"session":"s","actions":null})"), "bad_request: invalid type: null, expected a sequence");
    // The first action that fails names the fault, without its place.
    EXPECT_EQ(fault_of<ActArgs>(R"({"session":"s","actions":[{"action":"wait","duration":1},{"action":"zoom"},5]})"),
              "bad_request: missing field `region`");
    EXPECT_EQ(fault_of<ActArgs>(R"({"session":"s","actions":["wait"]})"),
              R"(bad_request: invalid type: string "wait", expected internally tagged enum Action)");
    // Variant names are matched with their case, so "Auto" is not "auto".
    EXPECT_EQ(fault_of<ActArgs>(R"({"session":"s","actions":[],"screenshot":"Auto"})"),
              "bad_request: unknown variant `Auto`, expected one of `auto`, `always`, `never`");
    // Only leaving the key out gives Auto; an explicit null is a fault.
    EXPECT_EQ(fault_of<ActArgs>(R"({"session":"s","actions":[],"screenshot":null})"),
              "bad_request: invalid type: null, expected string or map");
    // Directly in the arguments, the unit value of the map form is null only.
    EXPECT_EQ(fault_of<ActArgs>(R"({"session":"s","actions":[],"screenshot":{"auto":{}}})"),
              "bad_request: invalid type: map, expected unit");
}

}  // namespace
