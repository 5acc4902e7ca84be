/*
 * Holds the limits of an act call as plain functions over actions that are already parsed.
 * check_act walks the batch in order and visits each body with Rules, where the overload for its
 * type tests the conditions and yields the text of a broken rule or null. The first text found
 * ends the walk and comes back with the action's position and name.
 */
#include "mcp/tools/check.h"

#include <variant>

#include "mcp/act/lang.h"
#include "mcp/quote.h"

namespace mcp::tools {
namespace {

using Rule = const char*;  // the broken rule's text, or null

constexpr Rule kMaxSide = "max_side is 512..2560";
constexpr Rule kBox = "expect_change_in is x0, y0, x1, y1 with x0 < x1 and y0 < y1";
constexpr Rule kBoth = "coordinate or ref, not both";

Rule max_side(const std::optional<uint32_t>& m) { return m && (*m < 512 || *m > 2560) ? kMaxSide : nullptr; }

// An absent box passes. Empty boxes are refused: 10, 10, 10, 20 fails because x0 < x1 is false. x1
// and y1 need no sign test, as they must exceed values that are at least 0.
Rule box(const std::optional<Rect>& r) {
    return r && !(r->x0 >= 0 && r->y0 >= 0 && r->x0 < r->x1 && r->y0 < r->y1) ? kBox : nullptr;
}

template <class T>
Rule one_place(const T& a) {
    return a.coordinate && a.ref ? kBoth : nullptr;
}

// The caller's list is evaluated in full before this runs, so each condition must guard its own
// optionals; the list order only decides which text is reported.
Rule first(std::initializer_list<Rule> rules) {
    for (Rule r : rules) {
        if (r) return r;
    }
    return nullptr;
}

struct Rules {
    Rule operator()(const Action::Screenshot& a) const { return max_side(a.max_side); }
    Rule operator()(const Action::Zoom& a) const { return max_side(a.max_side); }
    Rule operator()(const Click& a) const { return first({box(a.expect_change_in), one_place(a)}); }
    Rule operator()(const Action::Scroll& a) const {
        return first({a.scroll_amount < 1 || a.scroll_amount > 30 ? "scroll_amount is 1..30" : nullptr,
                      one_place(a)});
    }
    Rule operator()(const Action::Type& a) const {
        return first({box(a.expect_change_in), mcp::char_count(a.text) > 4000 ? "at most 4000 characters a call" : nullptr});
    }
    Rule operator()(const Action::Key& a) const {
        return first({box(a.expect_change_in), a.repeat && (*a.repeat < 1 || *a.repeat > 100) ? "repeat is 1..100" : nullptr});
    }
    Rule operator()(const Action::HoldKey& a) const {
        // Asked as a negated range so that a NaN, which fails both comparisons, would be refused
        // too.
        return first({box(a.expect_change_in), !(a.duration >= 0 && a.duration <= 10) ? "at most 10 s" : nullptr});
    }
    Rule operator()(const Action::Wait& a) const { return !(a.duration >= 0 && a.duration <= 30) ? "at most 30 s" : nullptr; }
    Rule operator()(const Action::WaitFor& a) const {
        return a.timeout_ms && *a.timeout_ms > 30000 ? "timeout_ms at most 30000" : nullptr;
    }
    Rule operator()(const Action::ClipboardRead& a) const {
        return first({max_side(a.max_side), a.wait_ms && *a.wait_ms > 3000 ? "wait_ms at most 3000" : nullptr});
    }
    Rule operator()(const Action::ClipboardWrite& a) const {
        // Presence is what counts, so an empty text is still one given source; none and two are
        // both refused.
        const int given = int{a.text.has_value()} + int{a.image_path.has_value()} + int{a.file_paths.has_value()};
        return first({given != 1 ? "exactly one of text, image_path, file_paths" : nullptr,
                      a.text && a.text->size() > 1048576 ? "text at most 1 MB" : nullptr,
                      a.file_paths && (a.file_paths->empty() || a.file_paths->size() > 100) ? "1 to 100 file_paths" : nullptr});
    }
    Rule operator()(const Action::Layout& a) const {
        return a.language && !act::lang_of(*a.language) ? "language is a language code like en, ru or de" : nullptr;
    }
    // Action types without an overload above land here and pass, so a new one has no limits until
    // it gets its own.
    template <class T>
    Rule operator()(const T&) const {
        return nullptr;
    }
};

}  // namespace

std::optional<std::string> check_act(const ActArgs& args) {
    const auto n = args.actions.size();
    if (n < 1 || n > 50) return "1 to 50 actions in one call, not " + std::to_string(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Action& a = args.actions[i];
        if (Rule r = std::visit(Rules{}, a.body)) {
            return "action " + std::to_string(i + 1) + " (" + std::string(name(a.kind)) + "): " + r;
        }
    }
    return std::nullopt;
}

}  // namespace mcp::tools
