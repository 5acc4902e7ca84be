// The texts an agent reads about a step: the one-line summary and the missed expected change.
#include <string_view>

#include "mcp/act/compare.h"
#include "mcp/text.h"

namespace mcp::act {
namespace {

std::string box_text(const std::array<std::int64_t, 4>& box) {
    return "[" + std::to_string(box[0]) + ", " + std::to_string(box[1]) + ", " +
           std::to_string(box[2]) + ", " + std::to_string(box[3]) + "]";
}

// Null stands for both "not an object" and "no such member", and is_true() and non_negative()
// accept it, so lookups can be nested without a check. The pointer refers into obj and is valid
// only while obj lives unchanged.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Only a JSON true counts: the number 1 or the string "true" gives false. The type test comes
// first because get<bool>() throws on another type.
bool is_true(const nlohmann::json* v) {
    return v && v->is_boolean() && v->get<bool>();
}

// A whole number of at least 0, held signed or unsigned; never a float such as 5.0.
std::optional<std::uint64_t> non_negative(const nlohmann::json* v) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    // is_number_integer() holds for signed and unsigned values alike. The unsigned ones leave
    // here, because one above the signed 64-bit maximum would come out negative below and be
    // refused.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    const auto n = v->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

// Elements that are not strings are skipped without leaving a stray comma: layout "US" with
// layouts ["US", 5, "German"] gives "layout US (there: US, German)". Without a list the brackets
// read "(there: )".
std::string layout_phrase(const nlohmann::json& result, const std::string& layout) {
    std::string there;
    if (const auto* list = member(result, "layouts"); list && list->is_array()) {
        for (const auto& e : *list) {
            if (!e.is_string()) continue;
            if (!there.empty()) there += ", ";
            there += e.get_ref<const std::string&>();
        }
    }
    return "layout " + (layout.empty() ? std::string("unknown") : layout) + " (there: " + there + ")";
}

}  // namespace

std::string missed(const std::array<std::int64_t, 4>& box, int outcome,
                   const std::optional<nlohmann::json>& changed_at) {
    // A changed size returns first, so changed_at plays no part in this message.
    if (outcome == 3)
        return "the screen changed its size, expect_change_in " + box_text(box) +
               " could not be checked: nothing after this action was sent; take a new screenshot";
    std::string text = outcome == 2 ? "what changed inside expect_change_in " + box_text(box) +
                                          " did not stay (a blinking caret?)"
                                    : "nothing changed inside expect_change_in " + box_text(box);
    if (changed_at) return text + ", the screen changed at " + dump(*changed_at);
    return text + ", the screen did not change at all";
}

// Phrases follow the order of the tests below, not that of the members: {"settled_ms": 120,
// "changed": true} gives "ok, changed, 120 ms". A value that is not an object gives plain "ok",
// since each lookup then yields null.
std::string brief(const nlohmann::json& result) {
    std::string out = "ok";
    const auto add = [&](const std::string& phrase) { out += ", " + phrase; };
    // A missing member adds no phrase, while false adds "no change", so is_true() would not do
    // here: it treats the two alike.
    if (const auto* v = member(result, "changed"); v && v->is_boolean())
        add(v->get<bool>() ? "changed" : "no change");
    if (is_true(member(result, "still_changing"))) add("still changing (video or animation?)");
    if (const auto ms = non_negative(member(result, "settled_ms"))) add(std::to_string(*ms) + " ms");
    if (const auto* v = member(result, "region")) add("region " + dump(*v));
    if (const auto* v = member(result, "layout"); v && v->is_string())
        add(layout_phrase(result, v->get_ref<const std::string&>()));
    if (const auto* v = member(result, "checked"); v && v->is_boolean()) {
        // The reason is used only when checked is false; if it is missing or not a string, the
        // phrase ends after the colon.
        const auto* why = member(result, "unchecked");
        add(v->get<bool>() ? std::string("the field reads it")
                           : "not checked: " + (why && why->is_string()
                                                    ? why->get_ref<const std::string&>()
                                                    : std::string()));
    }
    if (is_true(member(result, "landed"))) add("it showed inside expect_change_in");
    if (is_true(member(result, "rescaled")))
        add("the screen size changed since your screenshot: point rescaled, take a new screenshot");
    return out;
}

// Modifiers count wherever they stand in the chord, left and right keys alike, but only the last
// usage selects the case. A chord that ends in a modifier therefore deletes nothing.
Deletes deletes(std::span<const std::uint16_t> chord) {
    if (chord.empty()) return Deletes::kNothing;
    bool control = false, shift = false, option = false, command = false;
    for (const std::uint16_t k : chord) {
        control |= k == 0xE0 || k == 0xE4;
        shift |= k == 0xE1 || k == 0xE5;
        option |= k == 0xE2 || k == 0xE6;
        command |= k == 0xE3 || k == 0xE7;
    }
    switch (chord.back()) {
        case 0x2A:  // Backspace
            if (!command) return Deletes::kNothing;
            // 0xE3, 0x2A gives kToTrash; with 0xE1 or 0xE2 added before the main key it gives
            // kForGood. Control makes no difference.
            return option || shift ? Deletes::kForGood : Deletes::kToTrash;
        case 0x4C:  // Delete forward
            // Shift alone decides here; the other modifiers are not looked at.
            return shift ? Deletes::kForGood : Deletes::kToTrash;
        case 0x07:  // D
            // Shift is not tested, so control with D gives kToTrash with or without it.
            return control && !option && !command ? Deletes::kToTrash : Deletes::kNothing;
        default:
            return Deletes::kNothing;
    }
}

}  // namespace mcp::act
