// Connecting and disconnecting each client against a fresh home.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "home.h"

namespace {

using namespace install_test;

// Runs the installer's operations in a temporary home and checks the files, the tool calls and the
// returned changes. plan previews what apply does, and remove undoes it; kinds reduces their
// changes to an ordered list such as file then skill. Some clients are set up by editing a JSON or
// TOML file, others by running their own command line tool, which the tests replace with small
// shell scripts. Further tests cover finding tools through the login shell, resolving the
// program's path, and writing one file from two threads. Home::ok reports a fault as a test
// failure, while Home::fault returns its text.
std::vector<std::string> kinds(const std::vector<Change>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(to_json(c).at("kind"));
    return out;
}

// Found and connected are separate questions. Claude Code and OpenClaw count as found through
// their program, so a configuration alone leaves them connected but not found. The other three are
// found here with no program at all, through the configuration left in the home.
TEST(InstallClients, FoundAndConnectedEachWithoutTheOther) {
    Home h;
    for (const auto& t : targets(h.env)) {
        EXPECT_FALSE(t.found) << name_of(t.client);
        EXPECT_FALSE(t.connected) << name_of(t.client);
    }
    // Configuration present, program absent: connected, not found.
    put(h.home / ".claude.json", R"({"mcpServers": {"halvane": {}}})");
    put(h.home / ".openclaw" / "openclaw.json", R"({"mcp": {"servers": {"halvane": {}}}})");
    put(h.home / ".cursor" / "mcp.json", R"({"mcpServers": {"halvane": {}}})");
    // The reverse: present, not connected.
    fs::create_directories(h.home / ".config" / "Claude");
    // The word "halvane" appears only as another server's command. Connection depends on the
    // table's name, so a plain search of the text would give the wrong answer.
    put(h.home / ".codex" / "config.toml", "[mcp_servers.other]\ncommand = \"halvane\"\n");
    std::vector<std::tuple<std::string, bool, bool>> got;
    for (const auto& t : targets(h.env)) got.emplace_back(name_of(t.client), t.found, t.connected);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, bool, bool>>{{"claude-code", false, true},
                                                                     {"claude-desktop", true, false},
                                                                     {"codex", true, false},
                                                                     {"cursor", true, true},
                                                                     {"openclaw", false, true}}));
    h.tool("claude", "exit 0");
    h.tool("openclaw", "exit 0");
    EXPECT_TRUE(found(h.env, Client::claude_code));
    EXPECT_TRUE(found(h.env, Client::openclaw));
}

TEST(InstallClients, JsonAndTomlClientsConnectAndDisconnectWithTheSharedSkill) {
    Home h;
    const auto cursor = h.home / ".cursor" / "mcp.json";
    const auto codex = h.home / ".codex" / "config.toml";
    const auto desktop = h.home / ".config" / "Claude" / "claude_desktop_config.json";
    const auto shared = h.home / ".agents" / "skills" / "halvane";

    // The plan holds the full content to be written, so it can be compared with both the result of
    // apply and the file on disk.
    const auto planned = Home::ok(plan(h.env, Client::cursor));
    EXPECT_EQ(kinds(planned), (std::vector<std::string>{"file", "skill"}));
    EXPECT_FALSE(fs::exists(cursor)) << "a preview changes nothing";
    EXPECT_EQ(to_json(Home::ok(apply(h.env, Client::cursor))), to_json(planned));
    EXPECT_EQ(slurp(cursor), std::get<FileChange>(planned[0]).after);
    EXPECT_FALSE(fs::exists(cursor.string() + ".halvane.bak")) << "nothing to back up";
    // A file the installer creates is readable by its owner only; an existing one keeps its mode,
    // as the next test shows.
    EXPECT_EQ(mode_of(cursor), 0600u);
    EXPECT_EQ(slurp(shared / "SKILL.md"), "---\nname: halvane\n---\n");

    // The skill is listed again although Cursor's setup has already put it there, so the changes
    // do not depend on which client came first. Claude Desktop takes no skill, only the file.
    EXPECT_EQ(kinds(Home::ok(apply(h.env, Client::codex))), (std::vector<std::string>{"file", "skill"}));
    EXPECT_TRUE(connected(h.env, Client::codex));
    EXPECT_EQ(kinds(Home::ok(apply(h.env, Client::claude_desktop))), (std::vector<std::string>{"file"}));
    EXPECT_TRUE(connected(h.env, Client::claude_desktop));

    // Codex goes while Cursor stays: the shared skill stays.
    EXPECT_EQ(kinds(Home::ok(remove(h.env, Client::codex))), (std::vector<std::string>{"file"}));
    EXPECT_TRUE(fs::exists(shared));
    // Removing the only entry leaves an empty file rather than deleting it, and the backup holds
    // the content from just before the removal.
    EXPECT_EQ(slurp(codex), "");
    EXPECT_NE(slurp(codex.string() + ".halvane.bak").find("[mcp_servers.halvane]"), std::string::npos);
    // The last of them goes: so does the skill.
    EXPECT_EQ(kinds(Home::ok(remove(h.env, Client::cursor))), (std::vector<std::string>{"file", "skill"}));
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_EQ(slurp(cursor), "{\n  \"mcpServers\": {}\n}");
    EXPECT_EQ(kinds(Home::ok(remove(h.env, Client::claude_desktop))), (std::vector<std::string>{"file"}));
    EXPECT_FALSE(connected(h.env, Client::claude_desktop));
}

TEST(InstallClients, WritesKeepModesLinksAndRefuseWhatCannotBeRead) {
    Home h;
    const auto cursor = h.home / ".cursor" / "mcp.json";
    // A file holding tokens keeps its permissions; so does its backup.
    put(cursor, R"({"token": "secret"})", 0640);
    Home::ok(apply(h.env, Client::cursor));
    EXPECT_EQ(mode_of(cursor), 0640u);
    EXPECT_EQ(mode_of(cursor.string() + ".halvane.bak"), 0640u);
    EXPECT_EQ(slurp(cursor.string() + ".halvane.bak"), R"({"token": "secret"})");

    // A configuration kept elsewhere through a link stays a link.
    const auto real = h.root / "dotfiles" / "claude.json";
    put(real, "{}", 0600);
    const auto desktop = h.home / ".config" / "Claude" / "claude_desktop_config.json";
    fs::create_directories(desktop.parent_path());
    // Replacing the path by a rename would turn the link into a plain file and leave the real one
    // stale, so the write has to go to the link's target.
    fs::create_symlink(real, desktop);
    Home::ok(apply(h.env, Client::claude_desktop));
    EXPECT_TRUE(fs::is_symlink(desktop));
    EXPECT_NE(slurp(real).find("\"halvane\""), std::string::npos);

    // Something that is not a readable file is never replaced.
    const auto codex = h.home / ".codex" / "config.toml";
    // A directory in the file's place exists but cannot be read as text. Treating it as missing
    // would lead to an attempt to write over it.
    fs::create_directories(codex);
    // Cursor's setup above has already copied the shared skill. It is cleared so that its absence
    // at the end shows that the refusal came before any copying.
    fs::remove_all(h.home / ".agents");
    const auto refused = "FAULT " + Home::fault(apply(h.env, Client::codex));
    EXPECT_EQ(refused, "FAULT " + codex.string() + " cannot be read: edit it by hand");
    EXPECT_EQ(Home::fault(plan(h.env, Client::codex)), codex.string() + " cannot be read: edit it by hand");
    EXPECT_TRUE(fs::is_directory(codex));
    EXPECT_FALSE(fs::exists(h.home / ".agents")) << "nothing copied after a refusal";
}

TEST(InstallClients, ToolClientsRunTheirToolsWithTheExactArguments) {
    Home h;
    const auto log = h.root / "argv";
    // Each script appends its arguments with a bar after every one and a line end after each call,
    // so the log shows where one argument stops and in what order the calls came. The JSON entry
    // has to arrive as a single argument. The scripts write no configuration, so remove runs the
    // tool without first finding the client connected.
    for (const char* name : {"claude", "openclaw"})
        h.tool(name, "for a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + log.string() + "'; echo >> '" +
                         log.string() + "'");
    const std::string bin = h.env.bin.string();
    EXPECT_EQ(kinds(Home::ok(apply(h.env, Client::claude_code))), (std::vector<std::string>{"command", "skill"}));
    EXPECT_TRUE(fs::exists(h.home / ".claude" / "skills" / "halvane" / "SKILL.md"));
    EXPECT_EQ(kinds(Home::ok(apply(h.env, Client::openclaw))), (std::vector<std::string>{"command", "skill"}));
    EXPECT_EQ(kinds(Home::ok(remove(h.env, Client::claude_code))), (std::vector<std::string>{"command", "skill"}));
    EXPECT_FALSE(fs::exists(h.home / ".claude" / "skills" / "halvane"));
    // OpenClaw keeps no file here that names us: the shared skill goes with it.
    EXPECT_EQ(kinds(Home::ok(remove(h.env, Client::openclaw))), (std::vector<std::string>{"command", "skill"}));
    EXPECT_EQ(slurp(log), "mcp|add|--scope|user|halvane|--|" + bin + "|--mcp|\n" +
                              "mcp|set|halvane|{\"args\":[\"--mcp\"],\"command\":\"" + bin + "\"}|\n" +
                              "mcp|remove|--scope|user|halvane|\nmcp|unset|halvane|\n");
}

TEST(InstallClients, ToolFailuresSayWhatToTypeInATerminal) {
    // The apostrophe in the program's name tests the quoting: in a shell command it has to be
    // written as '\'' between quoted parts, or the line the user is told to paste would break.
    Home h("it's");
    const std::string quoted_bin = "'" + h.root.string() + "/prefix/bin/it'\\''s'";
    EXPECT_EQ(Home::fault(apply(h.env, Client::claude_code)),
              "`claude` was not found on this computer. In a terminal: claude mcp add --scope user "
              "halvane -- " + quoted_bin + " --mcp");
    EXPECT_EQ(Home::fault(remove(h.env, Client::openclaw)),
              "`openclaw` was not found on this computer. In a terminal: openclaw mcp unset halvane");
    EXPECT_FALSE(fs::exists(h.home / ".claude")) << "nothing copied when the tool is missing";

    // What the tool wrote to its error output comes first, followed by the command to type. In the
    // JSON entry the apostrophe stays as it is; only the shell quoting around the entry changes
    // it.
    h.tool("openclaw", "echo 'no gateway' >&2; exit 1");
    const std::string entry = std::string("{\"args\":[\"--mcp\"],\"command\":\"") + h.root.string() +
                              "/prefix/bin/it's\"}";
    EXPECT_EQ(Home::fault(apply(h.env, Client::openclaw)),
              "no gateway\nIn a terminal: openclaw mcp set halvane " + quoted("" + entry));

    // A tool that hangs, with a child of its own: the time limit ends both.
    const auto pid_file = h.root / "child";
    // The script notes the number of its background child and then hangs itself. Ending the script
    // alone would leave that child running for 30 seconds.
    h.tool("claude", "sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30");
    // The message counts whole seconds, so 300 ms is reported as 0 s.
    h.env.tool_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(Home::fault(remove(h.env, Client::claude_code)),
              "`claude` did not finish within 0 s. In a terminal: claude mcp remove --scope user halvane");
    const pid_t child = std::stoi(slurp(pid_file));
    // Reaped by init once killed; a signal 0 finds it gone (or a zombie not ours to wait for).
    for (int i = 0; i < 500 && ::kill(child, 0) == 0; ++i) {
        const std::string state = slurp("/proc/" + std::to_string(child) + "/stat");
        if (state.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string state = slurp("/proc/" + std::to_string(child) + "/stat");
    EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

TEST(InstallClients, TheLoginShellFindsToolsPastItsBannerAndWithinItsLimit) {
    Home h;
    const auto tool = h.root / "elsewhere" / "codex";
    put(tool, "#!/bin/sh\n", 0755);
    const auto shell = h.root / "shell";
    // The path stands between a greeting and a line of blanks, so neither the first nor the last
    // line of the output is the answer. The tool lies outside the searched folders, which leaves
    // the shell as the way to find it.
    put(shell, "#!/bin/sh\necho 'Welcome, friend'\necho\necho '" + tool.string() + "'\necho '  '\n", 0755);
    h.env.shell = shell;
    EXPECT_EQ(find_cli(h.env, "codex"), tool);
    EXPECT_TRUE(found(h.env, Client::codex));

    put(shell, "#!/bin/sh\nsleep 30\n", 0755);
    h.env.shell_limit = std::chrono::milliseconds(200);
    // The 10 seconds lie well between the limit of 200 ms and the script's 30 seconds, so a slow
    // machine passes but waiting for the shell to finish does not.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(find_cli(h.env, "codex"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(InstallEnv, TheProgramPathFollowsTheUpdaterLinkAndRefusesAReplacedFile) {
    test_support::TempDir dir("halvane-env");
    const fs::path root = dir.path();
    const auto real = root / "versions" / "1.2.0" / "bin" / "brellix-desktop";
    put(real, "x", 0755);
    // The link is relative and leads to 1.2.0. A program running from there is given its path
    // through "current", which stays valid when the link moves to a later version; 1.1.0 is not
    // what the link leads to, so its own path is kept.
    fs::create_directory_symlink("versions/1.2.0", root / "current");
    EXPECT_EQ(std::get<fs::path>(host_bridge(real.string())), root / "current" / "bin" / "brellix-desktop");
    const auto other = root / "versions" / "1.1.0" / "bin" / "brellix-desktop";
    put(other, "x", 0755);
    EXPECT_EQ(std::get<fs::path>(host_bridge(other.string())), other);
    // Linux adds " (deleted)" to the path of a running program whose file has been removed. Such a
    // path must not end up in a client's configuration, so it gives a fault.
    EXPECT_EQ(std::get<Fault>(host_bridge(real.string() + " (deleted)")).text, "Halvane was updated; restart it");
}

}  // namespace

namespace {

TEST(InstallWrites, TwoOverlappingWritesLeaveOneWholeContent) {
    Home h;
    const auto file = h.home / ".cursor" / "mcp.json";
    // Different letters and lengths make a mixture, or a short text written over a long one, show
    // up as equal to neither. The .cursor folder does not exist yet, so the first writes also have
    // to cope with both threads creating it.
    const std::string a(200000, 'a'), b(150000, 'b');
    std::thread other([&] {
        for (int i = 0; i < 30; ++i) EXPECT_EQ(backup_and_write(file, b), std::nullopt);
    });
    for (int i = 0; i < 30; ++i) EXPECT_EQ(backup_and_write(file, a), std::nullopt);
    // The other thread uses file and b by reference and is still writing until here, so nothing
    // may be read before the join.
    other.join();
    const std::string now = slurp(file), backup = slurp(file.string() + ".halvane.bak");
    EXPECT_TRUE(now == a || now == b);
    // Which text ends up in the backup depends on timing, and it may be the same as in the file;
    // what matters is that it is complete.
    EXPECT_TRUE(backup == a || backup == b);
    size_t others = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        others += e.path() != file && e.path().string() != file.string() + ".halvane.bak";
    EXPECT_EQ(others, 0u) << "no temporary left behind";
}

}  // namespace
