/*
 * Checks read_action, which turns parsed JSON into either an Action or a fault text, against
 * tables of inputs. The accepted rows pair an input with the whole Action expected, and their test
 * also fails if a kind has no row. The refused rows are grouped by the sort of mistake and all
 * pass through expect_faults, which compares the complete message. A change of wording, or of
 * which fault is reported first, therefore shows up as a failure. The last two tests cover how an
 * offending value is printed and the order of each record's field keys.
 */
#include "mcp/tools/action.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace mcp::tools;
using A = Action;

// Kind and body are passed separately because the body does not settle the kind: Click serves the
// left, right, middle, double and triple clicks. Nothing here checks that the two belong together,
// so each row has to pair them correctly.
Action act(Kind k, A::Body body) { return Action{k, std::move(body)}; }

// One input that must be accepted. `name` only labels a failure; `want` is compared as a whole, so
// a field left empty in it must also come out empty.
struct Good {
    const char* name;
    // Kept as text so that the parser decides the number type: `2` arrives as an integer and `2.0`
    // as a float, and the reader treats them differently for integer fields.
    const char* json;
    Action want;
};

// Every kind in object form and in array form, with each of its fields given once somewhere.
std::vector<Good> good_cases() {
    // Has all five fields set, in the order the array form uses. The right_click object and the
    // middle_click array both expect it, so the two forms must yield the same record.
    Click full{Point{-10, 20}, 7u, "shift", Rect{1, 2, 3, 4}, "Opens it"};
    // In an object an optional field may be absent or null; in an array its position must be
    // there, with null for none. Keys a kind does not have are skipped whatever their value, as
    // with `coordinate` on cursor_position and key. Some near neighbours must stay distinct:
    // display 1 is a number while "1" stays text, and an empty `file_paths` is an empty list, not
    // an absent one. Limits are included: 4294967295 is the largest u32 and 18446744073709551615
    // the largest u64.
    return {
        {"screenshot bare", R"({"action":"screenshot"})", act(Kind::Screenshot, A::Screenshot{})},
        {"screenshot max_side", R"({"action":"screenshot","max_side":800})", act(Kind::Screenshot, A::Screenshot{800u})},
        {"screenshot array", R"(["screenshot",null])", act(Kind::Screenshot, A::Screenshot{})},
        {"zoom", R"({"region":[0,0,10,10],"action":"zoom","max_side":4000})",
         act(Kind::Zoom, A::Zoom{{0, 0, 10, 10}, 4000u})},
        {"zoom array", R"(["zoom",[-1,-2,-3,-4],null])", act(Kind::Zoom, A::Zoom{{-1, -2, -3, -4}, {}})},
        {"left_click bare", R"({"action":"left_click"})", act(Kind::LeftClick, Click{})},
        {"left_click null coordinate", R"({"action":"left_click","coordinate":null})", act(Kind::LeftClick, Click{})},
        {"right_click full",
         R"({"action":"right_click","coordinate":[-10,20],"ref":7,"text":"shift","expect_change_in":[1,2,3,4],"action_summary":"Opens it"})",
         act(Kind::RightClick, full)},
        {"middle_click array", R"(["middle_click",[-10,20],7,"shift",[1,2,3,4],"Opens it"])", act(Kind::MiddleClick, full)},
        {"double_click", R"({"action":"double_click","ref":0})", act(Kind::DoubleClick, Click{{}, 0u, {}, {}, {}})},
        {"triple_click array nulls", R"(["triple_click",null,null,null,null,null])", act(Kind::TripleClick, Click{})},
        {"left_click_drag", R"({"action":"left_click_drag","start_coordinate":[1,2],"coordinate":[3,4],"text":"ctrl"})",
         act(Kind::LeftClickDrag, A::LeftClickDrag{{1, 2}, {3, 4}, "ctrl", {}})},
        {"left_click_drag array", R"(["left_click_drag",[1,2],[3,4],null,"drags"])",
         act(Kind::LeftClickDrag, A::LeftClickDrag{{1, 2}, {3, 4}, {}, "drags"})},
        {"mouse_move negative", R"({"action":"mouse_move","coordinate":[-10,20]})",
         act(Kind::MouseMove, A::MouseMove{{-10, 20}})},
        {"mouse_move i64 bounds", R"({"action":"mouse_move","coordinate":[-9223372036854775808,9223372036854775807]})",
         act(Kind::MouseMove, A::MouseMove{{INT64_MIN, INT64_MAX}})},
        {"left_mouse_down", R"({"action":"left_mouse_down","action_summary":"s"})",
         act(Kind::LeftMouseDown, A::LeftMouseDown{"s"})},
        {"left_mouse_up array", R"(["left_mouse_up",null])", act(Kind::LeftMouseUp, A::LeftMouseUp{})},
        {"cursor_position skips keys", R"({"action":"cursor_position","coordinate":"junk","zz":1})",
         act(Kind::CursorPosition, A::CursorPosition{})},
        {"cursor_position array", R"(["cursor_position"])", act(Kind::CursorPosition, A::CursorPosition{})},
        {"scroll", R"({"action":"scroll","scroll_direction":"left","scroll_amount":0,"coordinate":[5,6],"ref":2,"text":"alt"})",
         act(Kind::Scroll, A::Scroll{Dir::Left, 0, Point{5, 6}, 2u, "alt"})},
        {"scroll map form", R"({"action":"scroll","scroll_direction":{"down":{}},"scroll_amount":4294967295})",
         act(Kind::Scroll, A::Scroll{Dir::Down, 4294967295u, {}, {}, {}})},
        {"type", R"({"action":"type","text":"привет","method":{"paste":null},"window":"Notes","append":true,"expect_change_in":[0,0,5,5],"action_summary":"t"})",
         act(Kind::Type, A::Type{"привет", TypeMethod::Paste, "Notes", true, Rect{0, 0, 5, 5}, "t"})},
        {"type array", R"(["type","x","keys",null,false,null,null])",
         act(Kind::Type, A::Type{"x", TypeMethod::Keys, {}, false, {}, {}})},
        {"key skips coordinate", R"({"action":"key","text":"ctrl+l","coordinate":[1,2],"repeat":500})",
         act(Kind::Key, A::Key{"ctrl+l", 500u, {}, {}, {}, {}})},
        {"key array", R"(["key","Return",2,"Term",true,[1,1,2,2],"k"])",
         act(Kind::Key, A::Key{"Return", 2u, "Term", true, Rect{1, 1, 2, 2}, "k"})},
        {"hold_key", R"({"action":"hold_key","text":"shift","duration":1.5,"allow_delete":false})",
         act(Kind::HoldKey, A::HoldKey{"shift", 1.5, {}, false, {}, {}})},
        {"wait integer duration", R"({"action":"wait","duration":2})", act(Kind::Wait, A::Wait{2.0})},
        {"wait negative duration", R"({"action":"wait","duration":-0.5})", act(Kind::Wait, A::Wait{-0.5})},
        {"wait array", R"(["wait",2])", act(Kind::Wait, A::Wait{2.0})},
        {"wait_for", R"({"action":"wait_for","until":"change","timeout_ms":18446744073709551615})",
         act(Kind::WaitFor, A::WaitFor{Until::Change, UINT64_MAX})},
        {"switch_display number", R"({"action":"switch_display","display":1})",
         act(Kind::SwitchDisplay, A::SwitchDisplay{1u, {}})},
        {"switch_display digit text", R"({"action":"switch_display","display":"1"})",
         act(Kind::SwitchDisplay, A::SwitchDisplay{std::string("1"), {}})},
        {"switch_display array", R"(["switch_display","all","s"])",
         act(Kind::SwitchDisplay, A::SwitchDisplay{std::string("all"), "s"})},
        {"clipboard_read", R"({"action":"clipboard_read","wait_ms":100,"max_side":512,"save":true})",
         act(Kind::ClipboardRead, A::ClipboardRead{100u, 512u, true})},
        {"clipboard_write empty list", R"({"action":"clipboard_write","file_paths":[]})",
         act(Kind::ClipboardWrite, A::ClipboardWrite{{}, {}, std::vector<std::string>{}, {}})},
        {"clipboard_write array", R"(["clipboard_write","hi","/p.png",["a","b"],"w"])",
         act(Kind::ClipboardWrite, A::ClipboardWrite{"hi", "/p.png", std::vector<std::string>{"a", "b"}, "w"})},
        {"layout", R"({"action":"layout","language":"english"})", act(Kind::Layout, A::Layout{"english", {}})},
        {"inspect", R"({"action":"inspect","region":[1,2,3,4]})", act(Kind::Inspect, A::Inspect{Rect{1, 2, 3, 4}})},
        {"inspect array", R"(["inspect",null])", act(Kind::Inspect, A::Inspect{})},
    };
}

// Reads each row and compares the result, then uses `seen` to prove the table covers the kinds.
// One row of either form is enough to mark a kind.
TEST(ActionReader, ReadsEveryKindInBothForms) {
    // Indexed by the numeric value of Kind, so those values have to run from 0 to kKindCount - 1.
    bool seen[kKindCount] = {};
    for (const auto& c : good_cases()) {
        SCOPED_TRACE(c.name);
        const ActionRead r = read_action(json::parse(c.json));
        // Has to be an ASSERT: the lines below dereference the action, which is empty after a
        // refusal. The first refused row therefore ends the test, with the reader's fault as the
        // message.
        ASSERT_TRUE(r.action) << r.fault;
        // The kind is compared on its own as well, because the whole-record check below can only
        // report true or false.
        EXPECT_EQ(r.action->kind, c.want.kind);
        EXPECT_TRUE(*r.action == c.want);
        seen[static_cast<std::size_t>(c.want.kind)] = true;
    }
    // A kind added without a row in good_cases fails here. The message is right only while
    // kKindNames keeps the order of the enumeration.
    for (std::size_t k = 0; k < kKindCount; ++k) EXPECT_TRUE(seen[k]) << kKindNames[k];
}

// The tail of the unknown-action fault, written out by hand instead of being built from
// kKindNames. A kind that the reader adds, renames or moves has to be changed here too, at the
// same place in the list.
constexpr const char* kAllKinds =
    "one of `screenshot`, `zoom`, `left_click`, `right_click`, `middle_click`, `double_click`, `triple_click`, "
    "`left_click_drag`, `mouse_move`, `left_mouse_down`, `left_mouse_up`, `cursor_position`, `scroll`, `type`, "
    "`key`, `hold_key`, `wait`, `wait_for`, `switch_display`, `clipboard_read`, `clipboard_write`, `layout`, "
    "`inspect`";

// One input that must be refused, with the full fault text. The input is still valid JSON, since
// it goes through json::parse before the reader sees it.
struct Bad {
    const char* name;
    const char* json;
    // A std::string, not a pointer like the others, because some rows join their text at run time,
    // such as the one with 300 zeros.
    std::string want;
};

// Inputs that fail before a field of any kind is looked at: the value is neither an object nor an
// array, or its tag is absent, of the wrong type or unknown.
std::vector<Bad> tag_and_shape_cases() {
    // Starts with the comma, so a row only puts the offending name in front of it.
    const std::string unknown = std::string(", expected ") + kAllKinds;
    // An empty array counts as having no tag, so it gives the same fault as an object without
    // `action`. Scalars are quoted with their value, while an array used as a tag is named only as
    // a sequence. Tags are case-sensitive: `Screenshot` is unknown. The tag is settled first, so
    // `fly` is reported although its `duration` is a string as well.
    return {
        {"string", R"("screenshot")", R"(invalid type: string "screenshot", expected internally tagged enum Action)"},
        {"number", "5", "invalid type: integer `5`, expected internally tagged enum Action"},
        {"float", "-2.5", "invalid type: floating point `-2.5`, expected internally tagged enum Action"},
        {"flag", "true", "invalid type: boolean `true`, expected internally tagged enum Action"},
        {"null", "null", "invalid type: null, expected internally tagged enum Action"},
        {"no tag", R"({"coordinate":[1,2]})", "missing field `action`"},
        {"empty array", "[]", "missing field `action`"},
        {"tag integer", R"({"action":5})", "invalid type: integer `5`, expected variant identifier"},
        {"tag null", R"({"action":null})", "invalid type: null, expected variant identifier"},
        {"tag array in array", R"([["wait"],2])", "invalid type: sequence, expected variant identifier"},
        {"capital S", R"({"action":"Screenshot"})", "unknown variant `Screenshot`" + unknown},
        {"unknown before bad field", R"({"action":"fly","duration":"x"})", "unknown variant `fly`" + unknown},
        {"unknown in array", R"(["fly"])", "unknown variant `fly`" + unknown},
    };
}

// Object-form inputs with a known action whose fields are missing, of the wrong type, out of range
// or of the wrong length.
std::vector<Bad> field_cases() {
    // Missing fields are named in record order, so an empty drag reports `start_coordinate`
    // although `coordinate` sorts first. A number of the wrong type is an invalid type, but an
    // integer that does not fit is an invalid value: for the u32 `repeat`, 2.0 is the former, and
    // -1 and 4294967296 (2^32) are the latter. Floats are printed without an exponent, so 1e2
    // becomes `100.0` and 1e300 becomes a 1 with 300 zeros and `.0`. Lists that are too short and
    // too long have different wording, and a bad element is reported before a short length.
    return {
        {"zoom without region", R"({"action":"zoom"})", "missing field `region`"},
        {"zoom region null", R"({"action":"zoom","region":null})", "invalid type: null, expected an array of length 4"},
        {"drag names start first", R"({"action":"left_click_drag"})", "missing field `start_coordinate`"},
        {"drag without end", R"({"action":"left_click_drag","start_coordinate":[1,2]})", "missing field `coordinate`"},
        {"scroll names direction first", R"({"action":"scroll"})", "missing field `scroll_direction`"},
        {"scroll without amount", R"({"action":"scroll","scroll_direction":"up"})", "missing field `scroll_amount`"},
        {"scroll amount before direction", R"({"action":"scroll","scroll_amount":"3","scroll_direction":"sideways"})",
         R"(invalid type: string "3", expected u32)"},
        {"hold_key names text first", R"({"action":"hold_key"})", "missing field `text`"},
        {"hold_key without duration", R"({"action":"hold_key","text":"a"})", "missing field `duration`"},
        {"type without text", R"({"action":"type"})", "missing field `text`"},
        {"wait without duration", R"({"action":"wait"})", "missing field `duration`"},
        {"wait_for without until", R"({"action":"wait_for"})", "missing field `until`"},
        {"switch_display without display", R"({"action":"switch_display"})", "missing field `display`"},
        {"mouse_move without coordinate", R"({"action":"mouse_move"})", "missing field `coordinate`"},
        {"repeat 2.0", R"({"action":"key","text":"a","repeat":2.0})", "invalid type: floating point `2.0`, expected u32"},
        {"repeat 1e2", R"({"action":"key","text":"a","repeat":1e2})", "invalid type: floating point `100.0`, expected u32"},
        {"repeat -1", R"({"action":"key","text":"a","repeat":-1})", "invalid value: integer `-1`, expected u32"},
        {"repeat 2^32", R"({"action":"key","text":"a","repeat":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"timeout -1", R"({"action":"wait_for","until":"change","timeout_ms":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"timeout float", R"({"action":"wait_for","until":"change","timeout_ms":1e300})",
         "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u64"},
        {"text not string", R"({"action":"type","text":12})", "invalid type: integer `12`, expected a string"},
        {"append not flag", R"({"action":"type","text":"a","append":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {"duration string", R"({"action":"wait","duration":"2"})", R"(invalid type: string "2", expected f64)"},
        {"duration null", R"({"action":"wait","duration":null})", "invalid type: null, expected f64"},
        {"point three", R"({"action":"mouse_move","coordinate":[1,2,3]})",
         "invalid length 3, expected 2 elements in sequence"},
        {"point one", R"({"action":"mouse_move","coordinate":[1]})", "invalid length 1, expected an array of length 2"},
        {"point 1.5", R"({"action":"mouse_move","coordinate":[1.5,2]})",
         "invalid type: floating point `1.5`, expected i64"},
        {"point too big", R"({"action":"mouse_move","coordinate":[0,9223372036854775808]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"point map", R"({"action":"mouse_move","coordinate":{"x":1}})", "invalid type: map, expected an array of length 2"},
        {"rect five", R"({"action":"inspect","region":[1,2,3,4,5]})", "invalid length 5, expected 4 elements in sequence"},
        {"rect bad element before length", R"({"action":"inspect","region":[1,"2"]})",
         R"(invalid type: string "2", expected i64)"},
        {"file_paths not list", R"({"action":"clipboard_write","file_paths":"a"})",
         R"(invalid type: string "a", expected a sequence)"},
        {"file_paths element", R"({"action":"clipboard_write","file_paths":["a",false]})",
         "invalid type: boolean `false`, expected a string"},
    };
}

// Faults of the fields that take one of a fixed set of names, and of `display`, which takes either
// a number or a text.
std::vector<Bad> enum_cases() {
    // Two choices are joined by "or", while longer lists start with "one of". A name may also be
    // given as a map with exactly one key whose value is null or an empty map, so `{"keys":1}`
    // fails on its value, and both `{}` and a map of two keys fail on the count. `display` tries
    // its forms in turn and gives one general fault when none fits, so -1, 1.0, 2^32 and null all
    // read the same and the value is not named.
    return {
        {"method Paste", R"({"action":"type","text":"a","method":"Paste"})",
         "unknown variant `Paste`, expected one of `auto`, `unicode`, `keys`, `paste`"},
        {"until two names", R"({"action":"wait_for","until":"never"})",
         "unknown variant `never`, expected `settled` or `change`"},
        {"direction", R"({"action":"scroll","scroll_direction":"Up","scroll_amount":1})",
         "unknown variant `Up`, expected one of `up`, `down`, `left`, `right`"},
        {"map unknown name", R"({"action":"type","text":"a","method":{"fast":null}})",
         "unknown variant `fast`, expected one of `auto`, `unicode`, `keys`, `paste`"},
        {"map value not unit", R"({"action":"type","text":"a","method":{"keys":1}})",
         "invalid type: integer `1`, expected unit"},
        {"map value non-empty map", R"({"action":"type","text":"a","method":{"keys":{"a":1}}})",
         "invalid type: map, expected unit"},
        {"map of two keys", R"({"action":"type","text":"a","method":{"keys":null,"paste":null}})",
         "invalid value: map, expected map with a single key"},
        {"empty map", R"({"action":"type","text":"a","method":{}})", "invalid value: map, expected map with a single key"},
        {"enum number", R"({"action":"type","text":"a","method":3})", "invalid type: integer `3`, expected string or map"},
        {"enum null required", R"({"action":"wait_for","until":null})", "invalid type: null, expected string or map"},
        {"display -1", R"({"action":"switch_display","display":-1})", "data did not match any variant of untagged enum DisplaySel"},
        {"display 1.0", R"({"action":"switch_display","display":1.0})", "data did not match any variant of untagged enum DisplaySel"},
        {"display 2^32", R"({"action":"switch_display","display":4294967296})",
         "data did not match any variant of untagged enum DisplaySel"},
        {"display null", R"({"action":"switch_display","display":null})",
         "data did not match any variant of untagged enum DisplaySel"},
    };
}

// Array-form inputs with too few or too many values, plus two rows where a bad value is what gets
// reported.
std::vector<Bad> array_form_cases() {
    // Lengths leave out the tag: `["wait"]` has length 0 and `["wait",2,3]` has length 2. A short
    // array names the record it was meant to fill, which for the clicks is the shared `struct
    // Click`; a long one gives only the expected count. Null takes up a position, so it is one
    // value too many for cursor_position, and it does not satisfy a required field such as the
    // wait's duration. Values are read from the left, so `["zoom","x"]` reports the bad region and
    // not the missing second value.
    return {
        {"wait alone", R"(["wait"])", "invalid length 0, expected struct variant Action::Wait with 1 element"},
        {"wait extra", R"(["wait",2,3])", "invalid length 2, expected 1 element in sequence"},
        {"cursor_position extra", R"(["cursor_position",null])", "invalid length 1, expected 0 elements in sequence"},
        {"click short", R"(["left_click",[1,2]])", "invalid length 1, expected struct Click with 5 elements"},
        {"click long", R"(["left_click",null,null,null,null,null,null])", "invalid length 6, expected 5 elements in sequence"},
        {"zoom short", R"(["zoom",[0,0,1,1]])", "invalid length 1, expected struct variant Action::Zoom with 2 elements"},
        {"screenshot short", R"(["screenshot"])", "invalid length 0, expected struct variant Action::Screenshot with 1 element"},
        {"drag short", R"(["left_click_drag",[1,2],[3,4],null])",
         "invalid length 3, expected struct variant Action::LeftClickDrag with 4 elements"},
        {"mouse_move short", R"(["mouse_move"])", "invalid length 0, expected struct variant Action::MouseMove with 1 element"},
        {"mouse down short", R"(["left_mouse_down"])",
         "invalid length 0, expected struct variant Action::LeftMouseDown with 1 element"},
        {"mouse up short", R"(["left_mouse_up"])", "invalid length 0, expected struct variant Action::LeftMouseUp with 1 element"},
        {"scroll short", R"(["scroll","up",1,null,null])", "invalid length 4, expected struct variant Action::Scroll with 5 elements"},
        {"type short", R"(["type","a"])", "invalid length 1, expected struct variant Action::Type with 6 elements"},
        {"key short", R"(["key","a"])", "invalid length 1, expected struct variant Action::Key with 6 elements"},
        {"hold_key short", R"(["hold_key","a",1])", "invalid length 2, expected struct variant Action::HoldKey with 6 elements"},
        {"wait_for short", R"(["wait_for","change"])", "invalid length 1, expected struct variant Action::WaitFor with 2 elements"},
        {"switch_display short", R"(["switch_display",0])",
         "invalid length 1, expected struct variant Action::SwitchDisplay with 2 elements"},
        {"clipboard_read short", R"(["clipboard_read"])",
         "invalid length 0, expected struct variant Action::ClipboardRead with 3 elements"},
        {"clipboard_write short", R"(["clipboard_write","a"])",
         "invalid length 1, expected struct variant Action::ClipboardWrite with 4 elements"},
        {"layout short", R"(["layout"])", "invalid length 0, expected struct variant Action::Layout with 2 elements"},
        {"inspect short", R"(["inspect"])", "invalid length 0, expected struct variant Action::Inspect with 1 element"},
        {"null for a required position", R"(["wait",null])", "invalid type: null, expected f64"},
        {"bad element before a missing one", R"(["zoom","x"])", R"(invalid type: string "x", expected an array of length 4)"},
    };
}

// Runs a table of refused inputs. Its checks are EXPECTs, so one failing row does not hide the
// rows after it.
void expect_faults(const std::vector<Bad>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ActionRead r = read_action(json::parse(c.json));
        // Both halves matter: a refusal must leave no action behind, and its text must match to
        // the last character.
        EXPECT_FALSE(r.action);
        EXPECT_EQ(r.fault, c.want);
    }
}

TEST(ActionReader, RefusesBadTagsAndShapes) { expect_faults(tag_and_shape_cases()); }
// nlohmann::json keeps object keys sorted, so the order written in a row is not what the reader
// meets. With two bad fields, the one that sorts first is reported: `scroll_amount` before
// `scroll_direction`.
TEST(ActionReader, RefusesBadFieldsInKeyOrder) { expect_faults(field_cases()); }
TEST(ActionReader, RefusesBadEnumerations) { expect_faults(enum_cases()); }
TEST(ActionReader, RefusesArraysOfTheWrongLength) { expect_faults(array_form_cases()); }

TEST(ActionReader, NamesTheValueMet) {
    // Strings are quoted with escapes; floats keep their shortest form.
    const std::pair<json, std::string> cases[] = {
        {json("a\"b\\c\n\t\x01"), R"(invalid type: string "a\"b\\c\n\t\u{1}", expected internally tagged enum Action)"},
        {json(0.1), "invalid type: floating point `0.1`, expected internally tagged enum Action"},
        {json(-0.0), "invalid type: floating point `-0.0`, expected internally tagged enum Action"},
        {json(1e-7), "invalid type: floating point `0.0000001`, expected internally tagged enum Action"},
        {json(123.456), "invalid type: floating point `123.456`, expected internally tagged enum Action"},
        {json(1e21), "invalid type: floating point `1000000000000000000000.0`, expected internally tagged enum Action"},
        {json(uint64_t{18446744073709551615u}),
         "invalid type: integer `18446744073709551615`, expected internally tagged enum Action"},
        {json(int64_t{-5}), "invalid type: integer `-5`, expected internally tagged enum Action"},
    };
    for (const auto& [value, want] : cases) {
        // These rows have no name, so the dumped JSON value labels a failure.
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(read_action(value).fault, want);
    }
}

// Pins the key order that the missing-field faults and the array positions also follow; it is
// neither alphabetical nor the order of the JSON text.
TEST(ActionReader, FieldKeysFollowTheRecordOrder) {
    EXPECT_EQ(field_keys(Kind::Scroll),
              (std::vector<std::string_view>{"scroll_direction", "scroll_amount", "coordinate", "ref", "text"}));
    // Agrees with the array form, where cursor_position accepts no value after its tag.
    EXPECT_TRUE(field_keys(Kind::CursorPosition).empty());
    // The five fields of the shared Click record, though the kind asked for is only one of those
    // that use it.
    EXPECT_EQ(field_keys(Kind::TripleClick).size(), 5u);
    // The display name is capitalised, unlike `unicode`, the spelling accepted in JSON; the reader
    // refuses `Paste` for that reason.
    EXPECT_EQ(display(TypeMethod::Unicode), "Unicode");
}

}  // namespace
