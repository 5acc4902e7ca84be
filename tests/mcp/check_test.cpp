/*
 * Checks the limits an act call must keep once its arguments have been read: the number of
 * actions, ranges, text lengths and fields that exclude each other. The helper check() wraps one
 * action in full arguments, runs them through parse and hands the result to check_act, which
 * returns nothing if all is well and otherwise the text of the first fault. So the cases here must
 * already have the right types and required fields. A fault in an action is named by its place,
 * counted from 1, and its kind.
 */
#include "mcp/tools/check.h"

#include <gtest/gtest.h>

#include "mcp/tools/result.h"

namespace {

using nlohmann::json;
using namespace mcp::tools;

// One act call: the given actions after `before` harmless ones.
std::optional<std::string> check(const std::string& action, int before = 0) {
    json actions = json::array();
    // cursor_position needs no further field and passes the check, so these only move the action
    // under test to a later place.
    for (int i = 0; i < before; ++i) actions.push_back({{"action", "cursor_position"}});
    actions.push_back(json::parse(action));
    const Parsed<ActArgs> p = parse<ActArgs>({{"session", "s"}, {"actions", actions}});
    // Without this, an action the reader refuses would look like one that passes, as both return
    // nullopt.
    EXPECT_TRUE(p.args) << p.failed.dump();
    return p.args ? check_act(*p.args) : std::nullopt;
}

TEST(CheckAct, CountsActions) {
    // Built by hand and not parsed, to vary the count alone; default actions pass the check, as
    // the 50 below show.
    ActArgs a;
    EXPECT_EQ(check_act(a), "1 to 50 actions in one call, not 0");
    // check_act returns the bare text; error() puts the code in front of it.
    EXPECT_EQ(error(ErrorCode::BadRequest, *check_act(a))["content"][0]["text"],
              "bad_request: 1 to 50 actions in one call, not 0");
    a.actions.resize(50);
    EXPECT_EQ(check_act(a), std::nullopt);
    a.actions.resize(51);
    EXPECT_EQ(check_act(a), "1 to 50 actions in one call, not 51");
}

TEST(CheckAct, LimitsAtAndBeyondTheirBounds) {
    struct Case {
        const char* action;
        // Empty when the action must pass.
        std::optional<std::string> want;
    };
    // The corners must be strictly ordered: [0,0,0,10] has no width and [0,5,5,5] no height, so
    // both fail. [-1,0,5,5] is ordered and still refused, so a negative corner gets this text too.
    const std::string box = "expect_change_in is x0, y0, x1, y1 with x0 < x1 and y0 < y1";
    // Cases stand at a bound and just past it: for max_side 512 and 2560 pass, 511 and 2561 don't.
    // Durations are fractional, so 10.001 is already over 10, and a negative one gets the same
    // text as one too long. Where an action breaks two rules, the case fixes which is named: for
    // clipboard_read max_side comes before wait_ms. An absent language passes but an empty one
    // doesn't. The last four show what is not limited here: negative coordinates of mouse_move and
    // left_click_drag, the display's name, and the order of the corners in an inspect region.
    const Case cases[] = {
        {R"({"action":"screenshot","max_side":512})", {}},
        {R"({"action":"screenshot","max_side":2560})", {}},
        {R"({"action":"screenshot","max_side":511})", "action 1 (screenshot): max_side is 512..2560"},
        {R"({"action":"zoom","region":[0,0,1,1],"max_side":2561})", "action 1 (zoom): max_side is 512..2560"},
        {R"({"action":"left_click","expect_change_in":[0,0,1,1]})", {}},
        {R"({"action":"left_click","expect_change_in":[0,0,0,10]})", "action 1 (left_click): " + box},
        {R"({"action":"double_click","expect_change_in":[-1,0,5,5]})", "action 1 (double_click): " + box},
        {R"({"action":"right_click","expect_change_in":[0,5,5,5]})", "action 1 (right_click): " + box},
        {R"({"action":"middle_click","coordinate":[1,1],"ref":1})", "action 1 (middle_click): coordinate or ref, not both"},
        // The box is checked before the pair.
        {R"({"action":"triple_click","coordinate":[1,1],"ref":1,"expect_change_in":[0,0,0,0]})", "action 1 (triple_click): " + box},
        {R"({"action":"scroll","scroll_direction":"up","scroll_amount":30})", {}},
        {R"({"action":"scroll","scroll_direction":"up","scroll_amount":0})", "action 1 (scroll): scroll_amount is 1..30"},
        {R"({"action":"scroll","scroll_direction":"up","scroll_amount":31})", "action 1 (scroll): scroll_amount is 1..30"},
        {R"({"action":"scroll","scroll_direction":"up","scroll_amount":3,"coordinate":[1,1],"ref":2})",
         "action 1 (scroll): coordinate or ref, not both"},
        {R"({"action":"type","text":"a","expect_change_in":[5,5,1,1]})", "action 1 (type): " + box},
        {R"({"action":"key","text":"a","repeat":100})", {}},
        {R"({"action":"key","text":"a","repeat":0})", "action 1 (key): repeat is 1..100"},
        {R"({"action":"key","text":"a","repeat":101})", "action 1 (key): repeat is 1..100"},
        {R"({"action":"key","text":"a","expect_change_in":[0,0,1,-1]})", "action 1 (key): " + box},
        {R"({"action":"hold_key","text":"a","duration":10})", {}},
        {R"({"action":"hold_key","text":"a","duration":10.001})", "action 1 (hold_key): at most 10 s"},
        {R"({"action":"hold_key","text":"a","duration":-0.1})", "action 1 (hold_key): at most 10 s"},
        {R"({"action":"hold_key","text":"a","duration":1,"expect_change_in":[1,1,1,1]})", "action 1 (hold_key): " + box},
        {R"({"action":"wait","duration":30})", {}},
        {R"({"action":"wait","duration":0})", {}},
        {R"({"action":"wait","duration":30.5})", "action 1 (wait): at most 30 s"},
        {R"({"action":"wait","duration":-1})", "action 1 (wait): at most 30 s"},
        {R"({"action":"wait_for","until":"settled","timeout_ms":30000})", {}},
        {R"({"action":"wait_for","until":"settled","timeout_ms":30001})", "action 1 (wait_for): timeout_ms at most 30000"},
        {R"({"action":"clipboard_read","wait_ms":3000,"max_side":1000})", {}},
        {R"({"action":"clipboard_read","wait_ms":3001})", "action 1 (clipboard_read): wait_ms at most 3000"},
        {R"({"action":"clipboard_read","wait_ms":3001,"max_side":1})", "action 1 (clipboard_read): max_side is 512..2560"},
        {R"({"action":"clipboard_write","text":"a"})", {}},
        {R"({"action":"clipboard_write"})", "action 1 (clipboard_write): exactly one of text, image_path, file_paths"},
        {R"({"action":"clipboard_write","text":"a","image_path":"/p"})",
         "action 1 (clipboard_write): exactly one of text, image_path, file_paths"},
        {R"({"action":"clipboard_write","file_paths":[]})", "action 1 (clipboard_write): 1 to 100 file_paths"},
        {R"({"action":"layout","language":"pt_BR"})", {}},
        {R"({"action":"layout","language":"deu"})", {}},
        {R"({"action":"layout"})", {}},
        {R"({"action":"layout","language":"e"})", "action 1 (layout): language is a language code like en, ru or de"},
        {R"({"action":"layout","language":""})", "action 1 (layout): language is a language code like en, ru or de"},
        {R"({"action":"mouse_move","coordinate":[-5,-5]})", {}},
        {R"({"action":"left_click_drag","start_coordinate":[-1,0],"coordinate":[0,-1]})", {}},
        {R"({"action":"switch_display","display":"anything"})", {}},
        {R"({"action":"inspect","region":[9,9,0,0]})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // An empty want equals nullopt, so passing and failing cases share one comparison.
        EXPECT_EQ(check(c.action), c.want);
    }
}

TEST(CheckAct, NamesThePlaceOfTheFirstBrokenAction) {
    // Two harmless actions come first, so the broken one at index 2 is named as action 3.
    EXPECT_EQ(check(R"({"action":"scroll","scroll_direction":"up","scroll_amount":0})", 2),
              "action 3 (scroll): scroll_amount is 1..30");
}

TEST(CheckAct, TextLengths) {
    std::string cyrillic;
    // This letter takes two bytes in UTF-8, so a limit counted in bytes would already refuse the
    // text at half this length.
    for (int i = 0; i < 4000; ++i) cyrillic += "я";
    json type = {{"action", "type"}, {"text", cyrillic}};
    EXPECT_EQ(check(type.dump()), std::nullopt);  // 8000 bytes, 4000 characters
    // One more letter makes 4001 characters, though only 8001 bytes; the limit is passed by
    // exactly one.
    type["text"] = cyrillic + "a";
    EXPECT_EQ(check(type.dump()), "action 1 (type): at most 4000 characters a call");

    // 1048576 is 1024 * 1024, and exactly that much still passes. An x is a single byte, so bytes
    // and characters are the same number here.
    json write = {{"action", "clipboard_write"}, {"text", std::string(1048576, 'x')}};
    EXPECT_EQ(check(write.dump()), std::nullopt);
    write["text"] = std::string(1048577, 'x');
    EXPECT_EQ(check(write.dump()), "action 1 (clipboard_write): text at most 1 MB");

    // The bound of 100 paths is included; the one pushed below makes 101 and gets the same text as
    // an empty list.
    json files = {{"action", "clipboard_write"}, {"file_paths", std::vector<std::string>(100, "/a")}};
    EXPECT_EQ(check(files.dump()), std::nullopt);
    files["file_paths"].push_back("/b");
    EXPECT_EQ(check(files.dump()), "action 1 (clipboard_write): 1 to 100 file_paths");
}

}  // namespace
