/*
 * Checks how an executable path and an argument list are turned into a known agent's id, or into
 * nothing. One table feeds one loop, and each row goes to mcp::known::agent_of as plain strings,
 * so macOS, Windows and Linux paths run side by side and none of them is created on disk. The rows
 * that want nullopt matter as much as the matches, because they show where recognition has to
 * stop.
 */
#include "mcp/known.h"

#include <gtest/gtest.h>

namespace {

TEST(KnownAgent, RecognisesByPlaceCommandAndScript) {
    using Args = std::vector<std::string>;
    // args is the whole command line, with the program's own name at index 0. Where it is empty,
    // the path alone has to decide. want holds nullopt when the program must stay unknown.
    struct Case {
        const char* name;
        std::string path;
        Args args;
        std::optional<std::string_view> want;
    };
    // Several rows are near misses of a neighbour: the main executable in Claude.app is known but
    // the helper in the same bundle is not, and pycharm counts inside an .app bundle but not under
    // /opt/PyCharm. For node, python and bun a later argument decides, so node with only
    // {"claude"} stays unknown, since index 0 is never a script. A shell given "claude" gives
    // nothing either.
    const Case cases[] = {
        {"claude code command", "/Users/k/.local/bin/claude", {"claude"}, "claude-code"},
        {"claude desktop", "/Applications/Claude.app/Contents/MacOS/Claude", {}, "claude-ai"},
        {"helper inside Claude.app",
         "/Applications/Claude.app/Contents/Frameworks/Claude Helper",
         {},
         std::nullopt},
        {"cursor bundle", "/Applications/Cursor.app/Contents/MacOS/Cursor", {}, "cursor"},
        {"jetbrains toolbox",
         "/Users/k/Library/Application Support/JetBrains/Toolbox/apps/x",
         {},
         "jetbrains"},
        {"windows vscode", "C:\\Program Files\\Microsoft VS Code\\Code.exe", {}, "vscode"},
        {"windows claude",
         "C:\\Users\\k\\AppData\\Local\\AnthropicClaude\\claude.exe",
         {},
         "claude-ai"},
        {"upper-case exe", "D:\\tools\\CLAUDE.EXE", {}, "claude-code"},
        {"pycharm bundle", "/Applications/PyCharm CE.app/Contents/MacOS/pycharm", {}, "jetbrains"},
        {"pycharm without bundle", "/opt/PyCharm/bin/pycharm", {}, std::nullopt},
        {"node codex",
         "/usr/local/bin/node",
         {"node", "/usr/local/lib/node_modules/@openai/codex/bin/codex.js"},
         "codex"},
        {"python aider", "/usr/bin/python3", {"python3", "aider"}, "aider"},
        {"python3.12 script path",
         "/usr/bin/python3.12",
         {"python3.12", "C:\\x\\Scripts\\Aider.exe"},
         "aider"},
        {"node unrelated", "/usr/bin/node", {"node", "server.js", "--port", "3000"}, std::nullopt},
        {"program name not looked at", "/usr/bin/node", {"claude"}, std::nullopt},
        {"bun gemini", "/home/k/.bun/bin/bun", {"bun", "x", "@google/gemini-cli"}, "gemini-cli"},
        {"shell runs nothing known", "/usr/bin/bash", {"bash", "claude"}, std::nullopt},
        {"codex command", "/usr/bin/codex", {}, "codex"},
        {"cursor agent", "/home/k/.local/bin/cursor-agent", {}, "cursor"},
        // Linux install places.
        {"linux vscode deb", "/usr/share/code/code", {}, "vscode"},
        {"linux vscode snap", "/snap/code/190/usr/share/code/code", {}, "vscode"},
        {"linux cursor deb", "/usr/share/cursor/cursor", {}, "cursor"},
        {"linux cursor appimage", "/tmp/.mount_CursorAbC123/usr/share/cursor/cursor", {}, "cursor"},
        {"linux cursor opt", "/opt/Cursor/cursor", {}, "cursor"},
        {"linux windsurf", "/usr/share/windsurf/windsurf", {}, "windsurf"},
        {"linux zed", "/home/k/.local/zed.app/libexec/zed-editor", {}, "zed"},
        {"linux zed preview", "/home/k/.local/zed-preview.app/libexec/zed-editor", {}, "zed"},
        {"linux warp", "/opt/warpdotdev/warp-terminal/warp", {}, "warp"},
        {"linux pycharm snap", "/snap/pycharm-community/400/bin/pycharm", {}, "jetbrains"},
        {"linux jetbrains toolbox",
         "/home/k/.local/share/JetBrains/Toolbox/apps/goland/bin/goland",
         {},
         "jetbrains"},
        {"linux code elsewhere", "/usr/bin/code-server", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole optionals are compared, so an unexpected match fails a nullopt row just as a lost
        // match fails a named one.
        EXPECT_EQ(mcp::known::agent_of(c.path, c.args), c.want);
    }
}

}  // namespace
