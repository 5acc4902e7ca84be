/*
 * Pins down the tool list the agent is given: byte for byte against a stored file, then by single
 * details that a wrong edit would change. The tests build the list with list() and reach into it
 * by index, so the order of the tools matters to them: act is at 2, for example. The last test
 * ties the schema of act to the tables its reader works from, so that both know the same kinds and
 * keys.
 */
#include "mcp/tools/catalog.h"

#include "mcp/tools/action.h"
#include "support/build_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using nlohmann::json;

// Trailing newlines are cut off because dump writes none. A file that can't be opened gives an
// empty string, which the caller asserts against.
std::string golden() {
    std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/tests/vectors/mcp_tools_list.json");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(Catalog, WritesTheGoldenBytes) {
    const std::string want = golden();
    ASSERT_FALSE(want.empty());
    // dump without an indent writes one line with no spaces between tokens, so the stored file
    // must have that form too.
    EXPECT_EQ(mcp::tools::list().dump(), want);
    // Built anew each time, and still the same bytes.
    EXPECT_EQ(mcp::tools::list().dump(), want);
}

TEST(Catalog, ToolsInOrderWithFiveKeysEach) {
    const json tools = mcp::tools::list();
    const std::vector<std::string> names = {"list_computers", "open_session",   "act",
                                            "upload_files",   "download_files", "close_session"};
    ASSERT_EQ(tools.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(tools[i]["name"], names[i]);
        EXPECT_EQ(tools[i].size(), 5u);
        EXPECT_EQ(tools[i]["inputSchema"].size(), 3u);
    }
    // Keys ascend: "inputSchema" after "description", before "name".
    const std::string first = tools[0].dump();
    // Objects of nlohmann::json keep their keys sorted; comparing the first place of each key
    // shows that order in the text.
    EXPECT_LT(first.find("\"annotations\""), first.find("\"description\""));
    EXPECT_LT(first.find("\"description\""), first.find("\"inputSchema\""));
    EXPECT_LT(first.find("\"inputSchema\""), first.find("\"name\""));
    // A tool without arguments still writes its empty properties and required list.
    EXPECT_EQ(tools[0]["inputSchema"].dump(), R"({"properties":{},"required":[],"type":"object"})");
}

TEST(Catalog, ActDescriptionIsTwoTextsJoinedByOneSpace) {
    const std::string d = mcp::tools::list()[2]["description"];
    // A lost or doubled space at the joint would change the total length, and one before the slice
    // would also shift it.
    EXPECT_EQ(d.size(), 2712u);
    EXPECT_EQ(d.substr(2344, 12), " inspect lis");
    EXPECT_EQ(d.back(), '.');
}

TEST(Catalog, SchemaDetailsThatAreEasyToGetWrong) {
    const json tools = mcp::tools::list();
    // A reference into tools, which must therefore stay a named value; taken straight from list()
    // it would dangle.
    const json& items = tools[2]["inputSchema"]["properties"]["actions"]["items"]["properties"];
    EXPECT_EQ(items.size(), 25u);
    EXPECT_FALSE(items["coordinate"].contains("description"));
    EXPECT_FALSE(items.contains("relay"));
    EXPECT_EQ(items["display"]["type"].dump(), R"(["integer","string"])");
    EXPECT_EQ(items["region"]["items"].dump(), R"({"type":"integer"})");
    EXPECT_EQ(items["duration"].dump(),
              R"({"description":"seconds","maximum":30,"minimum":0,"type":"number"})");
    EXPECT_EQ(items["file_paths"].dump(), R"({"items":{"type":"string"},"maxItems":100,"type":"array"})");
    EXPECT_EQ(items["action"]["enum"].size(), 23u);
    EXPECT_EQ(tools[1]["annotations"].dump(), R"({"openWorldHint":true})");
    EXPECT_EQ(tools[5]["annotations"].dump(), R"({"openWorldHint":false})");
    // The drop point must be the shared point schema, whose exact text is checked next.
    EXPECT_EQ(tools[3]["inputSchema"]["properties"]["drop_at"], mcp::tools::point());
    EXPECT_EQ(mcp::tools::point().dump(),
              R"({"items":{"minimum":0,"type":"integer"},"maxItems":2,"minItems":2,"type":"array"})");
}

// The reader and the catalogue speak of the same kinds and keys.
TEST(Catalog, AdvertisesEveryKindAndEveryKeyTheReaderReads) {
    // Copied, not referenced, since the list it is taken from is gone after this statement.
    const json schema = mcp::tools::list()[2]["inputSchema"]["properties"]["actions"]["items"];
    const json& names = schema["properties"]["action"]["enum"];
    ASSERT_EQ(names.size(), mcp::tools::kKindCount);
    // The cast needs the values of Kind to run from 0 without gaps, and the enum in the schema
    // must list the names in the same order.
    for (std::size_t k = 0; k < mcp::tools::kKindCount; ++k) {
        const auto kind = static_cast<mcp::tools::Kind>(k);
        SCOPED_TRACE(std::string(mcp::tools::name(kind)));
        EXPECT_EQ(names[k], mcp::tools::name(kind));
        // Looked at from the reader's side: a key added to field_keys needs an entry in the
        // schema, or the agent is never told of it.
        for (auto key : mcp::tools::field_keys(kind)) {
            EXPECT_TRUE(schema["properties"].contains(std::string(key))) << key;
        }
    }
}

}  // namespace
