// Our entry in the JSON configurations of Claude Desktop and Cursor.
#include <gtest/gtest.h>

#include "mcp/install/install.h"

namespace {

using namespace mcp::install;

// Folds both outcomes into one string, so a table row needs a single expected value whether it
// expects text or a refusal. With `with` false it passes a null entry, which asks json_after to
// remove ours.
std::string after(const std::optional<std::string>& text, bool with) {
    const auto e = entry("/opt/h/bin/brellix-desktop");
    const auto out = json_after(text, "/c.json", with ? &e : nullptr);
    if (const auto* f = std::get_if<Fault>(&out)) return "FAULT " + f->text;
    return std::get<std::string>(out);
}

TEST(InstallJson, EditsOnlyOurEntryAndSortsWhatItWrites) {
    // The indentation is that of a member inside mcpServers, two levels down, and "args" stands
    // before "command" because written keys are sorted.
    const std::string ours =
        "\"halvane\": {\n      \"args\": [\n        \"--mcp\"\n      ],\n"
        "      \"command\": \"/opt/h/bin/brellix-desktop\"\n    }";
    // A repeated key is refused at any depth, even when both values are equal. The replaced entry
    // loses its old "env" too: nothing is merged into it.
    struct Case {
        const char* what;
        std::optional<std::string> text;
        bool with;
        std::string want;
    } cases[] = {
        {"absent file", std::nullopt, true, "{\n  \"mcpServers\": {\n    " + ours + "\n  }\n}"},
        {"empty file", "", true, "FAULT /c.json is not JSON: edit it by hand"},
        {"member twice", R"({"a": 1, "a": 2})", true, "FAULT /c.json is not JSON: edit it by hand"},
        {"nested member twice", R"({"mcpServers": {"x": {"k": 1, "k": 1}}})", false,
         "FAULT /c.json is not JSON: edit it by hand"},
        {"not an object", "[1]", true, "FAULT not a JSON object"},
        {"servers not an object", R"({"mcpServers": []})", true, "FAULT mcpServers is not an object"},
        {"servers null", R"({"mcpServers": null})", false, "FAULT mcpServers is not an object"},
        {"old entry replaced whole, others sorted and kept",
         R"({"z": "é", "mcpServers": {"halvane": {"env": {"A": "1"}, "command": "old"}, "b": {"command": "b"}}})",
         true,
         "{\n  \"mcpServers\": {\n    \"b\": {\n      \"command\": \"b\"\n    },\n    " + ours +
             "\n  },\n  \"z\": \"é\"\n}"},
        {"removal leaves an empty table", R"({"mcpServers": {"halvane": {}}})", false,
         "{\n  \"mcpServers\": {}\n}"},
        {"removal from an absent file", std::nullopt, false, "{\n  \"mcpServers\": {}\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(after(c.text, c.with), c.want) << c.what;
}

TEST(InstallJson, SnippetAndEntryFollowTheProgramPath) {
    Env env;
    // A space and an apostrophe need no escape in JSON, so the path must come out exactly as
    // given.
    env.bin = "/a b/it's/brellix-desktop";
    EXPECT_EQ(std::get<std::string>(snippet(env)),
              "{\n  \"mcpServers\": {\n    \"halvane\": {\n      \"args\": [\n        \"--mcp\"\n"
              "      ],\n      \"command\": \"/a b/it's/brellix-desktop\"\n    }\n  }\n}");
    // Element 3 of the argument list is the entry as compact JSON, without the indentation used
    // for files.
    EXPECT_EQ(openclaw_set("/x")[3], R"({"args":["--mcp"],"command":"/x"})");
    // The byte 0xFF never occurs in UTF-8. The refusal has to be readable text itself, so it shows
    // U+FFFD (EF BF BD) in that place.
    env.bin = "/opt/\xff/brellix-desktop";
    EXPECT_EQ(std::get<Fault>(snippet(env)).text,
              "The path of this program is not UTF-8: /opt/\xEF\xBF\xBD/brellix-desktop");
    EXPECT_EQ(std::get<Fault>(plan(env, Client::cursor)).text,
              "The path of this program is not UTF-8: /opt/\xEF\xBF\xBD/brellix-desktop");
}

}  // namespace
