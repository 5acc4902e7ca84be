// The agent pointer's name tag: known agents by product name, others made readable.
#include <gtest/gtest.h>

#include <string>

#include "desk/agent_label.h"

namespace {

// Checks how desk::agent_label turns an agent's name into the text of its tag. Known names give a
// product name, while others get spaces for separators and a capital on each word. A table pairs
// known names with near misses, and a second test feeds in names of 100 KiB.
TEST(AgentLabels, KnownNamesAndReadableOthers) {
    struct Row {
        const char* name;
        const char* label;
    };
    // Near misses show where matching stops: "amp" is known but "ampere" is only capitalised, and
    // "cli" becomes CLI only as a whole word.
    const Row rows[] = {
        {"claude-code", "Claude Code"},
        {"  Claude_Code  ", "Claude Code"},
        {"claude", "Claude"},
        {"claude-desktop", "Claude"},
        {"claude-desktopx", "Claude Desktopx"},
        {"codex", "Codex"},
        {"codexy", "Codexy"},
        {"cursor-agent", "Cursor"},
        {"GitHub Copilot", "VS Code"},
        {"code - insiders", "VS Code"},
        {"zed", "Zed"},
        {"roo-cline", "Roo Code"},
        {"my pycharm plugin", "JetBrains"},  // found anywhere
        {"lmstudio", "LM Studio"},
        {"amp", "Amp"},
        {"ampere", "Ampere"},
        {"halvane-cli", "Halvane CLI"},
        {"halvane-cli2", "Halvane Cli2"},
        {"team_agent-x", "Team Agent X"},
        {"ai", "ai"},
        {"AI", "AI"},
        {"Aix", "Aix"},
        {"aide-x", "Aide X"},
        {"", "AI"},
        {"b\xc3\xa9la", "B\xc3\xa9la"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.label, desk::agent_label(r.name));
    }
}

TEST(AgentLabels, AVeryLongNameIsQuick) {
    std::string name(100 * 1024, 'a');
    name[0] = 'x';
    for (size_t i = 7; i < name.size(); i += 7) name[i] = '-';
    const std::string label = desk::agent_label(name);
    // Each hyphen becomes one space, so the length stays the same.
    EXPECT_EQ(name.size(), label.size());
    EXPECT_EQ('X', label[0]);
    // The match sits at the very end, so the whole name has to be searched.
    EXPECT_EQ(std::string("JetBrains"), desk::agent_label(std::string(100 * 1024, 'z') + "rider"));
}

}  // namespace
