// Connecting and disconnecting Claude Code and Codex as their own command-line tools then see it:
// Claude Code reaches this program's bridge, Codex reads the program and its argument beside the
// servers that were there. Skips without node or the npm packages (scripts/install-deps).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "mcp/install/process.h"
#include "mcp_install/home.h"
#include "support/build_path.h"

namespace {

using namespace install_test;
using std::chrono::seconds;

// A Codex configuration with a model and another server.
constexpr const char* kCodexBefore =
    "model = \"o4\"\n\n[mcp_servers.notes]\ncommand = \"notes-server\"\nargs = [\"--stdio\"]\n";

// The clients run in the test's home, quietly and without updating themselves.
class Environment {
public:
    explicit Environment(const fs::path& home) {
        set("HOME", home.string());
        set("XDG_CONFIG_HOME", (home / ".config").string());
        set("CODEX_HOME", (home / ".codex").string());
        set("DISABLE_TELEMETRY", "1");
        set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        set("DISABLE_AUTOUPDATER", "1");
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    void set(const std::string& name, const std::string& value) {
        const char* old = ::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class AiClients : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path clients = HALVANE_AI_CLIENTS;
        if (!fs::exists(clients / "claude") || !fs::exists(clients / "codex"))
            GTEST_SKIP() << "the AI clients are not installed: npm ci --prefix tests/ai_clients";
        if (run_process("/bin/sh", {"-c", "command -v node"}, seconds(10)).out.empty()) GTEST_SKIP() << "no node";
        h.env.bin = HALVANE_DESKTOP_BIN;
        h.env.tool_limit = seconds(60);
        // As installed with npm: the tools in the home's own bin folder.
        fs::create_directories(h.home / ".local" / "bin");
        for (const char* tool : {"claude", "codex"}) fs::create_symlink(clients / tool, h.home / ".local" / "bin" / tool);
        // Claude Code checks a server's connection only from a folder the user trusts.
        put(h.home / ".claude.json",
            nlohmann::json{{"projects", {{h.home.string(), {{"hasTrustDialogAccepted", true}}}}}}.dump(), 0600);
        put(h.home / ".codex" / "config.toml", kCodexBefore);
    }

    // A client's tool run in the home folder, which the test made trusted.
    Ran client(const std::string& tool, const std::vector<std::string>& args) {
        std::vector<std::string> all{"-c", "cd \"$0\" && exec \"$@\"", h.home.string(),
                                     (h.home / ".local" / "bin" / tool).string()};
        all.insert(all.end(), args.begin(), args.end());
        return run_process("/bin/sh", all, seconds(90));
    }

    nlohmann::json codex_entry(const std::string& name) {
        const Ran got = client("codex", {"mcp", "get", name, "--json"});
        if (!got.succeeded) return nullptr;
        return nlohmann::json::parse(got.out).at("transport");
    }

    Home h;
    Environment environment{h.home};
};

TEST_F(AiClients, ClaudeCodeReachesTheBridgeAndCodexReadsItsEntry) {
    Home::ok(apply(h.env, Client::claude_code));
    Home::ok(apply(h.env, Client::codex));
    EXPECT_TRUE(connected(h.env, Client::claude_code));
    EXPECT_TRUE(connected(h.env, Client::codex));

    const Ran claude = client("claude", {"mcp", "get", "halvane"});
    EXPECT_NE(claude.out.find("Status: ✔ Connected"), std::string::npos) << claude.out << claude.err;
    EXPECT_NE(claude.out.find(h.env.bin.string()), std::string::npos) << claude.out;

    const auto ours = codex_entry("halvane");
    ASSERT_TRUE(ours.is_object());
    EXPECT_EQ(ours.at("command"), h.env.bin.string());
    EXPECT_EQ(ours.at("args"), nlohmann::json::array({"--mcp"}));
    const auto notes = codex_entry("notes");
    ASSERT_TRUE(notes.is_object()) << "the other server stays";
    EXPECT_EQ(notes.at("args"), nlohmann::json::array({"--stdio"}));

    Home::ok(remove(h.env, Client::claude_code));
    Home::ok(remove(h.env, Client::codex));
    EXPECT_FALSE(client("claude", {"mcp", "get", "halvane"}).succeeded);
    EXPECT_FALSE(connected(h.env, Client::claude_code));
    EXPECT_TRUE(codex_entry("halvane").is_null());
    EXPECT_TRUE(codex_entry("notes").is_object());
    // What was there before is there still, byte for byte.
    EXPECT_EQ(slurp(h.home / ".codex" / "config.toml").rfind(kCodexBefore, 0), 0u);
}

TEST_F(AiClients, ASecondClaudeCodeConnectFailsWithItsReasonAndTheCommand) {
    Home::ok(apply(h.env, Client::claude_code));
    const std::string fault = Home::fault(apply(h.env, Client::claude_code));
    EXPECT_NE(fault.find("already exists"), std::string::npos) << fault;
    EXPECT_NE(fault.find("\nIn a terminal: claude mcp add --scope user halvane -- '" + h.env.bin.string() + "' --mcp"),
              std::string::npos)
        << fault;
}

}  // namespace
