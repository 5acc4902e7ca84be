// The protocol step: every line it takes and what it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/proto.h"

namespace {

using mcp::proto::ClientInfo;
using mcp::proto::ClientState;
using mcp::proto::Json;
using mcp::proto::ServerSetup;
using mcp::proto::Step;

// The version and the single tool show up again in the expected replies: "9.9.9" inside
// serverInfo, and the one-element array as the tools of the tools/list answer. A change here must
// be carried into those strings.
ServerSetup setup() { return ServerSetup{"9.9.9", Json::array({Json{{"name", "t"}}}), std::string(mcp::proto::kInstructions)}; }

// Runs one step and reduces it to text, so a step that is no reply shows up as a readable
// difference instead of an exception. The step may also update `st`; the handshakes below are made
// through this function for that effect alone, and their answer is dropped.
std::string reply(ClientState& st, const std::string& line) {
    const Step s = mcp::proto::step(st, line, setup());
    // get_if gives null when the variant holds another alternative. The pointer leads into the
    // local `s`, so the line is copied out before `s` goes away.
    const auto* r = std::get_if<Step::Reply>(&s.what);
    return r ? r->line : "<not a reply>";
}

// Replies are compared byte for byte, and the JSON library writes object keys in sorted order.
// This fragment therefore stands first inside a result: "_" sorts before every lowercase letter,
// so "_meta" precedes "cacheScope" and "resultType".
constexpr const char* kMetaNewest = R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"halvane","title":"Halvane","version":"9.9.9"}})";
// The answer when neither the request nor an earlier handshake names a version: "requested" is
// null. with_id() puts the id in place of %ID%.
constexpr const char* kUnsupportedNull =
    R"({"error":{"code":-32022,"data":{"requested":null,"supported":["2026-07-28","2025-11-25","2025-06-18"]},"message":"Unsupported protocol version"},"id":%ID%,"jsonrpc":"2.0"})";

// The id goes in as raw JSON, so a text id must bring its own quotes: "\"7\"" gives "id":"7". The
// text must contain %ID%, since replace() throws std::out_of_range when find() returns npos.
std::string with_id(std::string text, const std::string& id) { return text.replace(text.find("%ID%"), 4, id); }

struct Case {
    const char* name;
    bool handshake;  // an "initialize" on 2025-06-18 first
    std::string line;
    std::string want;
};

// The cases also pin the order of the checks. Without a version, "resources/list" gets -32022, and
// only after a handshake does it get -32601, so the version is judged before the method.
// "server/discover" and "initialize" are answered with no version agreed.
TEST(ProtoStep, AnswersEveryLineAsTheTableSays) {
    // Built apart from the table because the shared fragment sits in its middle. On the newest
    // version even a ping's result carries _meta and resultType; the same ping after a 2025-06-18
    // handshake gets an empty object.
    const std::string newest_ping = std::string(R"({"id":5,"jsonrpc":"2.0","result":{)") + kMetaNewest + R"(,"resultType":"complete"}})";
    // An id is echoed whenever the line parsed as an object that has one, even an array such as
    // [1,{"a":2}]; otherwise the error carries null. An "initialize" asking for 2026-07-28 is
    // answered with 2025-11-25, while a request reaches the newest version by naming it in its own
    // _meta.
    const std::vector<Case> cases = {
        {"lone brace", false, "{", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {"trailing data", false, R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)",
         R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {"batch array", false, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"wrong jsonrpc keeps the id", false, R"({"jsonrpc":"1.0","id":[1,{"a":2}],"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":[1,{"a":2}],"jsonrpc":"2.0"})"},
        {"method not text", false, R"({"jsonrpc":"2.0","id":3,"method":7})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
        {"malformed notification answered with null", false, R"({"jsonrpc":2,"method":"x"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"ping before handshake", false, R"({"jsonrpc":"2.0","id":null,"method":"ping"})", with_id(kUnsupportedNull, "null")},
        {"numeric meta version ignored", false,
         R"({"jsonrpc":"2.0","id":"7","method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20250618}}})",
         with_id(kUnsupportedNull, "\"7\"")},
        {"unknown meta version", true,
         R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2024-11-05"}}})",
         R"({"error":{"code":-32022,"data":{"requested":"2024-11-05","supported":["2026-07-28","2025-11-25","2025-06-18"]},"message":"Unsupported protocol version"},"id":7,"jsonrpc":"2.0"})"},
        {"ping on the newest version", false,
         R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
         newest_ping},
        {"ping after handshake", true, R"({"jsonrpc":"2.0","id":5,"method":"ping"})", R"({"id":5,"jsonrpc":"2.0","result":{}})"},
        {"unknown method before handshake", false, R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
         with_id(kUnsupportedNull, "1")},
        {"unknown method after handshake", true, R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
        {"cancel sent as a request", true, R"({"jsonrpc":"2.0","id":1,"method":"notifications/cancelled","params":{"requestId":1}})",
         R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
        {"tool name not text", true, R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":3}})",
         R"({"error":{"code":-32602,"message":"tools/call needs the tool's name"},"id":9,"jsonrpc":"2.0"})"},
        {"tools list", true, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
         R"({"id":2,"jsonrpc":"2.0","result":{"cacheScope":"private","tools":[{"name":"t"}],"ttlMs":3600000}})"},
        {"discovery", false, R"({"jsonrpc":"2.0","id":0,"method":"server/discover"})",
         std::string(R"({"id":0,"jsonrpc":"2.0","result":{)") + kMetaNewest +
             R"(,"cacheScope":"private","capabilities":{"tools":{}},"instructions":")" + std::string(mcp::proto::kInstructions) +
             R"(","resultType":"complete","supportedVersions":["2026-07-28","2025-11-25","2025-06-18"],"ttlMs":3600000}})"},
        {"initialize asking the newest", false,
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})",
         std::string(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":")") +
             std::string(mcp::proto::kInstructions) +
             R"(","protocolVersion":"2025-11-25","serverInfo":{"name":"halvane","title":"Halvane","version":"9.9.9"}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case keeps one case's handshake from giving the next one a
        // version, so the cases can be reordered freely.
        ClientState st;
        if (c.handshake) {
            reply(st, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
            // Without this check, a broken handshake would make the later cases fail with
            // misleading version errors. ASSERT leaves the whole test, so the remaining cases do
            // not run then, whereas a failed EXPECT below lets them go on.
            ASSERT_EQ(st.version, "2025-06-18");
        }
        EXPECT_EQ(reply(st, c.line), c.want);
    }
}

// Lines without an id must never produce a reply. The one that names a requestId becomes a Cancel;
// the others are ignored.
TEST(ProtoStep, NotificationsAreIgnoredOrCancel) {
    ClientState st;
    auto s = mcp::proto::step(st, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})", setup());
    // Guards the std::get below, which would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<Step::Cancel>(s.what));
    EXPECT_EQ(std::get<Step::Cancel>(s.what).id, Json("a"));
    // The first line names no requestId, so there is nothing to cancel. The last would be a valid
    // handshake if it had an id.
    for (const char* line : {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})",
                             R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                             R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18"}})"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::holds_alternative<Step::Ignore>(mcp::proto::step(st, line, setup()).what));
    }
    // The same `st` went through all the lines above, so an empty version shows that none of them
    // was taken as a handshake.
    EXPECT_FALSE(st.version) << "an initialize without id is a notification";
}

TEST(ProtoStep, VersionsPerRequestDoNotChangeTheAgreedOne) {
    ClientState st;
    reply(st, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    const std::string newest = reply(st, R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
    // "resultType" serves as the mark of the newest reply shape; the ping on 2025-06-18 below has
    // an empty result without it.
    EXPECT_NE(newest.find("resultType"), std::string::npos);
    // With no version of its own, this request falls back to the agreed one. Had the previous
    // request's version been stored, the result would not be empty.
    EXPECT_EQ(reply(st, R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), R"({"id":3,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(st.version, "2025-06-18");
    reply(st, R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    EXPECT_EQ(st.version, "2025-11-25") << "a second handshake overwrites the first";
}

// Two calls on one state: the first takes version and client from the handshake, the second
// overrides both through its _meta.
TEST(ProtoStep, ToolCallIsForwardedWithVersionClientAndToken) {
    ClientState st;
    // The spaces around the client's name are there to be trimmed; the expected client below has
    // none.
    reply(st, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":" Claude ","version":"1.2"}}})");
    auto s = mcp::proto::step(st, R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"act"}})", setup());
    ASSERT_TRUE(std::holds_alternative<Step::Call>(s.what));
    // Refers into `s`, which is assigned again further down, so `plain` must not be read after
    // that.
    const auto& plain = std::get<Step::Call>(s.what);
    EXPECT_EQ(plain.version, "2025-06-18");
    EXPECT_EQ(plain.client, (ClientInfo{"Claude", "1.2"}));
    // The call had no arguments; they arrive as an empty object, not as null.
    EXPECT_EQ(plain.arguments, Json::object());
    EXPECT_FALSE(plain.progress);
    EXPECT_EQ(plain.id, Json("c"));

    // Arguments that are not an object are forwarded as they came, here [1].
    s = mcp::proto::step(st, R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x","arguments":[1],"_meta":{"progressToken":null,"io.modelcontextprotocol/clientInfo":{"name":"other"},"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})", setup());
    const auto& full = std::get<Step::Call>(s.what);
    EXPECT_EQ(full.version, "2026-07-28");
    // The request's client replaces the handshake's as a whole: the missing version becomes empty
    // and is not filled with "1.2".
    EXPECT_EQ(full.client, (ClientInfo{"other", ""}));
    EXPECT_EQ(full.arguments, Json::array({1}));
    // Tells an absent token from a null one, and must hold before the optional is dereferenced
    // below.
    ASSERT_TRUE(full.progress);
    EXPECT_TRUE(full.progress->is_null()) << "a null token is still a token";
    EXPECT_EQ(st.client, (ClientInfo{"Claude", "1.2"})) << "per-request clients do not stay";
}

TEST(ProtoClientInfo, TrimsCutsAndRefuses) {
    // U+3000 is the ideographic space, so trimming has to know Unicode white space and not only
    // ASCII. Nothing is left of the name, and the client is refused.
    EXPECT_FALSE(ClientInfo::of(Json{{"name", " \t\u3000 "}}));
    EXPECT_FALSE(ClientInfo::of(Json{{"name", 5}}));
    EXPECT_FALSE(ClientInfo::of(Json::array({"x"})));
    // This letter takes two bytes in UTF-8, so the name is 100 characters in 200 bytes. Cutting it
    // to 64 characters leaves 128 bytes; a cut at 64 bytes would keep just 32 letters.
    const std::string cyr100 = [] { std::string s; for (int i = 0; i < 100; ++i) s += "я"; return s; }();
    auto info = ClientInfo::of(Json{{"name", cyr100}, {"version", std::string(40, 'v')}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name.size(), 64u * 2) << "64 characters, not bytes";
    // The version has its own, shorter limit: 32 of the 40 characters stay.
    EXPECT_EQ(info->version, std::string(32, 'v'));
    EXPECT_EQ(ClientInfo::of(Json{{"name", "a"}, {"version", " 1 "}})->version, " 1 ") << "the version is not trimmed";

    // From here on, what the state keeps is tested. These handshakes name no protocolVersion, and
    // the client is stored all the same.
    ClientState st;
    reply(st, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"first"}}})");
    reply(st, R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"clientInfo":{"name":"   "}}})");
    EXPECT_EQ(st.client.name, "first") << "a blank name leaves the previous client";
    // A client named in the _meta of a discovery stays in the state, unlike the one named in a
    // tools/call above.
    reply(st, R"({"jsonrpc":"2.0","id":3,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/clientInfo":{"name":"disc"}}}})");
    EXPECT_EQ(st.client.name, "disc");
}

TEST(ProtoLines, ProgressAndErrorShapes) {
    // A missing total leaves its key out, while an empty message is still written as "".
    EXPECT_EQ(mcp::proto::progress_line(Json("t"), 3, std::nullopt, ""),
              R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"","progress":3,"progressToken":"t"}})");
    EXPECT_EQ(mcp::proto::progress_line(Json(1), 1, 4, "m"),
              R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"m","progress":1,"progressToken":1,"total":4}})");
    // A result that is not an object keeps its shape on the newest version; remote text that is not
    // UTF-8 is written, not thrown.
    EXPECT_EQ(mcp::proto::result_line(1, "2026-07-28", Json::array(), "v"), R"({"id":1,"jsonrpc":"2.0","result":[]})");
    // The single byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8. The expected text is an
    // ordinary literal because a raw one would not interpret the \x escapes.
    EXPECT_EQ(mcp::proto::result_line(1, "2025-06-18", Json("\xff"), "v"), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
