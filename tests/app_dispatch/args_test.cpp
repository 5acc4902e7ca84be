// The argument check of each row: missing, null and mistyped arguments, in the exact error texts.
#include <gtest/gtest.h>

#include "app/dispatch/args.h"

namespace {

using nlohmann::json;
using namespace app::dispatch;

// route turns the command's name into the index of its row; the names used here have to be known
// commands.
const Row& row(std::string_view name) {
    return rows()[route(name).value()];
}

// check_args looks at the payload alone and reports one fault, or nothing when the arguments pass.
// Null is treated in three ways: for a required typed key it is a type error, for a key of any
// type it is a value, and for an optional key it is the same as leaving the key out.
TEST(CommandArgs, EachFaultHasItsText) {
    struct Case {
        const char* name;
        const char* command;
        json payload;
        std::optional<std::string> error;
    };
    // A channel arrives as an object holding its number under "__channel__"; a bare 3 is refused.
    const json channel = {{"__channel__", 3u}};
    // 18446744073709551615 is above the i64 maximum of 9223372036854775807, so it fails as a
    // value, while 1.5 fails as a type. -3 passes, because this check sets no lower bound, and 120
    // passes where any number is allowed. With {"relay": "yes"} the error names address, not
    // relay, since address comes earlier in the row. Under accessFloors a 1 is an unread member
    // and passes; under access_floors the same 1 is a fault.
    const std::vector<Case> cases = {
        {"no arguments needed", "quit_app", json::object(), std::nullopt},
        {"unread members ignored", "quit_app", {{"x", 1}}, std::nullopt},
        {"required missing", "set_close_to_tray", json::object(),
         "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray "
         "missing required key enabled"},
        {"required null", "set_close_to_tray", {{"enabled", nullptr}},
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a "
         "boolean"},
        {"boolean as string", "set_close_to_tray", {{"enabled", "yes"}},
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: string, expected "
         "a boolean"},
        {"string as number", "debug_log", {{"message", 5}},
         "invalid args `message` for command `debug_log`: invalid type: number, expected a string"},
        {"integer as float", "mcp_journal", {{"limit", 1.5}},
         "invalid args `limit` for command `mcp_journal`: invalid type: number, expected an "
         "integer"},
        {"integer above i64", "mcp_journal", {{"limit", 18446744073709551615ull}},
         "invalid args `limit` for command `mcp_journal`: invalid value: integer "
         "`18446744073709551615`, expected i64"},
        {"negative integer", "mcp_journal", {{"limit", -3}}, std::nullopt},
        {"number as boolean", "incoming_resize", {{"height", true}},
         "invalid args `height` for command `incoming_resize`: invalid type: boolean, expected a "
         "number"},
        {"integer is a number", "incoming_resize", {{"height", 120}}, std::nullopt},
        {"array as object", "live_list", {{"computers", json::object()}},
         "invalid args `computers` for command `live_list`: invalid type: object, expected a "
         "sequence"},
        {"object as array", "mcp_open_result", {{"request", 1}, {"result", json::array()}},
         "invalid args `result` for command `mcp_open_result`: invalid type: array, expected a "
         "map"},
        {"any takes null", "book_save", {{"owner", "o"}, {"expected", 1}, {"book", nullptr}},
         std::nullopt},
        {"any still required", "book_save", {{"owner", "o"}, {"expected", 1}},
         "invalid args `book` for command `book_save`: command book_save missing required key "
         "book"},
        {"channel given", "updater_download", {{"onProgress", channel}}, std::nullopt},
        {"channel as number", "updater_download", {{"onProgress", 3}},
         "invalid args `onProgress` for command `updater_download`: invalid type: number, "
         "expected a channel"},
        {"optional null is missing", "engine_connect",
         {{"address", "123456789"}, {"password", nullptr}, {"pair", nullptr}, {"onState", channel}},
         std::nullopt},
        {"optional mistyped", "engine_connect",
         {{"address", "123456789"}, {"relay", "yes"}, {"onState", channel}},
         "invalid args `relay` for command `engine_connect`: invalid type: string, expected a "
         "boolean"},
        {"first fault in row order", "engine_connect", {{"relay", "yes"}},
         "invalid args `address` for command `engine_connect`: command engine_connect missing "
         "required key address"},
        {"keys are case-sensitive", "set_close_to_tray", {{"Enabled", true}},
         "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray "
         "missing required key enabled"},
        {"floors only under their own key", "book_own_host_binding",
         {{"owner", "o"}, {"accessFloors", 1}}, std::nullopt},
        {"floors mistyped", "book_own_host_binding", {{"owner", "o"}, {"access_floors", 1}},
         "invalid args `access_floors` for command `book_own_host_binding`: invalid type: number, "
         "expected a map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole optional covers both directions: an empty one demands that the
        // payload passes, a text demands exactly that wording.
        EXPECT_EQ(check_args(row(c.command), c.payload), c.error);
    }
}

// The accessors read the payload directly and check_args is not run here, so the arguments below
// have to be ones that it would accept.
TEST(CommandArgs, AccessorsReadWhatTheCheckPassed) {
    shell::Invocation call{.name = "engine_connect",
                           .label = "main",
                           .args = {{"address", "123 456 789"},
                                    {"password", nullptr},
                                    {"relay", true},
                                    {"pair", {{"secret", "s"}}},
                                    {"onState", {{"__channel__", 7u}}}},
                           .resolver = shell::Resolver("engine_connect", [](std::string) {}),
                           .open_channel = [](uint64_t id) {
                               // Stands in for the bridge: it makes a channel with whatever number
                               // it is given and drops what is sent. The 7 under "__channel__" has
                               // to travel through here to show up in id() below.
                               return std::make_shared<shell::Channel>(
                                   id, [](uint64_t, const std::string&, bool) {});
                           }};
    Args args(row("engine_connect"), call);
    EXPECT_EQ(args.text("address"), "123 456 789");
    // The key is present but null, and counts as not given; agent, which is missing altogether,
    // reads the same way.
    EXPECT_FALSE(args.given("password"));
    EXPECT_EQ(args.opt_text("password"), std::nullopt);
    EXPECT_EQ(args.opt_flag("relay"), true);
    EXPECT_EQ(args.opt_text("agent"), std::nullopt);
    // An optional object comes back as a pointer, null when it was not given, so it is checked
    // before being used.
    ASSERT_NE(args.opt_object("pair"), nullptr);
    EXPECT_EQ(args.opt_object("pair")->value("secret", ""), "s");
    auto channel = args.channel("onState");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->id(), 7u);
}

// Asking for a key in a way the row does not declare is a mistake in the program and not in the
// caller's input, so it ends the process instead of returning an error. EXPECT_DEATH runs the
// statement in a child process and matches its error output.
TEST(CommandArgsDeathTest, ReadingAKeyTheRowDoesNotGiveAborts) {
    shell::Invocation call{.name = "debug_log",
                           .label = "main",
                           .args = {{"message", "m"}},
                           .resolver = shell::Resolver("debug_log", [](std::string) {}),
                           .open_channel = {}};
    Args args(row("debug_log"), call);
    // The key exists in both the row and the payload, but as a text: the accessor has to agree
    // with the declared type.
    EXPECT_DEATH(args.flag("message"), "debug_log reads `message`");
    // Here the key is not in the row at all, and it ends the same way.
    EXPECT_DEATH(args.text("other"), "debug_log reads `other`");
}

}  // namespace
