#pragma once
// The overlays' focus rule as a table, for the headless views and for the GTK view on X: quick
// engine_overlays calls in a row, and whether view "v1" ends with the keyboard focus.
#include <vector>

#include <nlohmann/json.hpp>

namespace apptest {

struct OverlaysCall {
    bool dim;
    const char* back;  // null: no "returnFocus"
};

struct OverlaysCase {
    std::vector<OverlaysCall> calls;
    bool focused;
};

inline const std::vector<OverlaysCase>& overlays_focus_cases() {
    static const std::vector<OverlaysCase> cases = {
        {{{false, "v1"}}, true},
        {{{false, "v1"}, {false, nullptr}}, false},  // a later call came before the step ran
        {{{false, nullptr}, {false, "v1"}}, true},
        {{{true, "v1"}}, false},
        {{{false, "no-such-view"}}, false},
    };
    return cases;
}

// The arguments of one call, with one hole.
inline nlohmann::json overlays_args(const OverlaysCall& call) {
    const nlohmann::json hole = {{"x", 5}, {"y", 6}, {"width", 70}, {"height", 80}, {"radius", 4}};
    nlohmann::json args = {{"holes", {hole}}, {"dim", call.dim}};
    if (call.back) args["returnFocus"] = call.back;
    return args;
}

}  // namespace apptest
