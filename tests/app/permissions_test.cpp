// Per-window permissions: the built-in capability table and the small windows' allow lists.
#include "app/permissions.h"

#include <gtest/gtest.h>

namespace {

// Plugin commands are looked up per window and must be listed, even for the main window; a name
// without the part after "|" is refused. For all other commands the main window may call anything,
// and the small windows only what their own list names. Allowed does not mean existing:
// "anything_at_all" passes here and is left for the bridge to reject.
TEST(Permissions, CommandsPerWindow) {
    struct Case {
        const char* label;
        const char* command;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "plugin:window|show", true},
        {"pill", "plugin:window|show", false},
        {"incoming", "plugin:window|show", false},
        {"pill", "plugin:window|inner_size", true},
        {"incoming", "plugin:event|listen", true},
        {"main", "plugin:opener|open_url", true},
        {"pill", "plugin:opener|open_url", false},
        {"main", "plugin:autostart|enable", true},
        {"incoming", "plugin:notification|notify", false},
        {"main", "plugin:window|destroy", false},
        {"main", "plugin:shell|execute", false},
        {"main", "plugin:window", false},
        {"other", "plugin:window|title", false},
        {"main", "engine_connect", true},
        {"main", "anything_at_all", true},
        {"pill", "assistance_indicator", true},
        {"pill", "pill_input_region", true},
        {"pill", "debug_log", true},
        {"pill", "engine_connect", false},
        {"pill", "engine_answer", false},
        {"incoming", "engine_answer", true},
        {"incoming", "incoming_window_present", true},
        {"incoming", "engine_end_session", false},
        {"incoming", "auth_sign_out", false},
        {"incoming", "pill_resize", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.command);
        EXPECT_EQ(config::command_allowed(c.label, c.command), c.allowed);
    }
}

TEST(Permissions, EmitsPerWindow) {
    EXPECT_TRUE(config::emit_allowed("pill", "pill://end", "main"));
    EXPECT_FALSE(config::emit_allowed("pill", "pill://end", ""));
    EXPECT_FALSE(config::emit_allowed("pill", "engine-host", "main"));
    EXPECT_FALSE(config::emit_allowed("incoming", "incoming://data", "main"));
    EXPECT_TRUE(config::emit_allowed("main", "anything", ""));
}

TEST(Permissions, RefusalText) {
    // The bridge tests expect this same wording, with the command before the window.
    EXPECT_EQ(config::not_allowed_text("engine_connect", "pill"),
              "Command engine_connect not allowed in window pill");
}

}  // namespace
