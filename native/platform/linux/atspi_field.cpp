// The focused element of an application through AT-SPI, as the agent's field line needs it.
// AT-SPI counts offsets in code points; the line counts UTF-16 units.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "atspi_access.h"
#include "atspi_roles.h"
#include "text_window.h"

namespace platform::atspi {
namespace {

constexpr int kWholeText = 20000;
// Characters read on either side of a large text's window, so that widening it has room.
constexpr int kWindowPad = 16;

Ref focused_in(AtspiAccessible* window) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(window);
    if (collection == nullptr) return nullptr;
    AtspiStateSet* focused = atspi_state_set_new(nullptr);
    atspi_state_set_add(focused, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        focused, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    GArray* found = atspi_collection_get_matches(
        collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, nullptr);
    Ref out;
    if (found != nullptr) {
        for (guint i = 0; i < found->len; ++i) {
            auto* a = g_array_index(found, AtspiAccessible*, i);
            if (!out) {
                out.reset(a);
            } else {
                g_object_unref(a);
            }
        }
        g_array_free(found, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(focused);
    g_object_unref(collection);
    return out;
}

// Asks the application one thing. libatspi does not tell when a property (a name, a description,
// a character count, a caret) was not read in time: it hands back "" or 0 as if the application
// had said so. So a call that took the whole time-out counts as unanswered, as one with an error.
class Asker {
  public:
    explicit Asker(int call_ms) : limit_(std::chrono::milliseconds(call_ms)) {}

    // What call (given the error to set) gave; nothing when the application did not answer.
    template <typename Call>
    auto operator()(Call&& call) const -> std::optional<std::invoke_result_t<Call, GError**>> {
        GError* error = nullptr;
        const auto start = std::chrono::steady_clock::now();
        auto out = call(&error);
        const bool late = std::chrono::steady_clock::now() - start >= limit_;
        const bool erred = error != nullptr;
        g_clear_error(&error);
        if (erred || late) return std::nullopt;
        return out;
    }

  private:
    std::chrono::steady_clock::duration limit_;
};

using Relation = GObjectPtr<AtspiRelation>;

// The relations of an element; nothing when there was no set (an element without relations has
// an empty one).
std::optional<std::vector<Relation>> relations_in(GArray* set) {
    if (set == nullptr) return std::nullopt;
    std::vector<Relation> out;
    for (guint i = 0; i < set->len; ++i) out.emplace_back(g_array_index(set, AtspiRelation*, i));
    g_array_free(set, TRUE);
    return out;
}

// The name, else the description, else the name of the element that labels it; nothing when the
// application did not answer.
std::optional<std::string> label_of(const Asker& ask, AtspiAccessible* a) {
    for (auto* text : {&atspi_accessible_get_name, &atspi_accessible_get_description}) {
        const auto said = ask([&](GError** e) { return take_text(text(a, e)); });
        if (!said) return std::nullopt;
        if (!said->empty()) return said;
    }
    const auto relations =
        ask([&](GError** e) { return relations_in(atspi_accessible_get_relation_set(a, e)); });
    if (!relations || !*relations) return std::nullopt;
    for (const Relation& r : **relations) {
        if (atspi_relation_get_relation_type(r.get()) != ATSPI_RELATION_LABELLED_BY ||
            atspi_relation_get_n_targets(r.get()) < 1) {
            continue;
        }
        Ref target(atspi_relation_get_target(r.get(), 0));
        if (!target) continue;
        auto name =
            ask([&](GError** e) { return take_text(atspi_accessible_get_name(target.get(), e)); });
        if (!name || !name->empty()) return name;
    }
    return std::string();
}

using Selection = std::pair<int64_t, int64_t>;

// Selection start and length in code points, from the first selection, else the caret ({-1, -1}
// when neither is told); nothing when the application did not answer.
std::optional<Selection> selection_of(const Asker& ask, AtspiText* text) {
    const auto selections = ask([&](GError** e) { return atspi_text_get_n_selections(text, e); });
    if (!selections) return std::nullopt;
    if (*selections > 0) {
        const auto first = ask([&](GError** e) {
            AtspiRange* r = atspi_text_get_selection(text, 0, e);
            const Selection out =
                r ? Selection{r->start_offset, r->end_offset - r->start_offset} : Selection{-1, -1};
            g_free(r);
            return out;
        });
        if (!first) return std::nullopt;
        if (first->first >= 0 && first->second >= 0) return first;
    }
    const auto caret = ask([&](GError** e) { return atspi_text_get_caret_offset(text, e); });
    if (!caret) return std::nullopt;
    return *caret >= 0 ? Selection{*caret, 0} : Selection{-1, -1};
}

// The text from `from` to `to` in code points; nothing when the application did not answer.
std::optional<std::string> text_between(const Asker& ask, AtspiText* text, int from, int to) {
    return ask([&](GError** e) { return take_text(atspi_text_get_text(text, from, to, e)); });
}

// A text of more than 20 000 characters: only a window of it around the caret is read; offsets
// before the window stay in code points.
bool read_window(const Asker& ask, AtspiText* text, int count, Selection sel, FocusedField& f) {
    const auto [start, length] = field_window(count, sel.first);
    const int64_t from = std::max<int64_t>(0, start - kWindowPad);
    const int64_t to = std::min<int64_t>(count, start + length + kWindowPad);
    const auto read = text_between(ask, text, int(from), int(to));
    if (!read) return false;
    const std::string& piece = *read;
    const int64_t lead = utf16_units(piece, start - from);
    const Widened w =
        widen_to_graphemes(piece, lead, utf16_units(piece, start + length - from) - lead);
    // The piece's first unit sits at code point `from`.
    f.excerpt_start = from + w.start;
    f.length = count;
    if (sel.first >= from && sel.first + sel.second <= to) {
        const int64_t begin = utf16_units(piece, sel.first - from);
        f.sel_start = from + begin;
        f.sel_len = utf16_units(piece, sel.first + sel.second - from) - begin;
    }
    f.value = w.text;
    return true;
}

bool read_whole(const Asker& ask, AtspiText* text, int count, Selection sel, FocusedField& f) {
    const auto read = text_between(ask, text, 0, count);
    if (!read) return false;
    const std::string& all = *read;
    const int64_t length = utf16_units(all);
    if (sel.first >= 0) {
        const int64_t begin = utf16_units(all, sel.first);
        f.sel_start = begin;
        f.sel_len = utf16_units(all, sel.first + sel.second) - begin;
    }
    f.length = length;
    if (length <= kFieldWindow) {
        f.value = all;
        return true;
    }
    const auto [start, n] = field_window(length, f.sel_start);
    Widened w = widen_to_graphemes(all, start, n);
    f.excerpt_start = w.start;
    f.value = std::move(w.text);
    return true;
}

bool read_text(const Asker& ask, AtspiText* text, FocusedField& f) {
    const auto count = ask([&](GError** e) { return atspi_text_get_character_count(text, e); });
    if (!count || *count < 0) return false;
    const auto sel = selection_of(ask, text);
    if (!sel) return false;
    return *count > kWholeText ? read_window(ask, text, *count, *sel, f)
                               : read_whole(ask, text, *count, *sel, f);
}

// The value, from the text or else the number the element holds; false when the application did
// not answer.
bool read_value(const Asker& ask, AtspiAccessible* a, FocusedField& f) {
    if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
        const bool read = read_text(ask, text, f);
        g_object_unref(text);
        f.has_value = true;
        return read;
    }
    // The element's interfaces are asked once, on the first of these looks; a list it did not
    // answer stays empty (every element has at least the accessible one) and reads as none.
    if (a->interfaces == 0) return false;
    if (AtspiValue* value = atspi_accessible_get_value_iface(a)) {
        const auto now = ask([&](GError** e) { return atspi_value_get_current_value(value, e); });
        g_object_unref(value);
        if (!now) return false;
        f.value = number_text(*now);
        f.length = int64_t(f.value.size());
        f.has_value = true;
    }
    return true;
}

// What one read of the focused element came to.
enum class Read { told, unknown, moved };

// Every call counts: an unanswered one makes the whole read unknown, rather than an empty label,
// a missing state or caret told as facts. The states come last: the element must still have the
// focus once everything else was read.
Read read_focused(const Asker& ask, AtspiAccessible* a, FocusedField& f) {
    const auto role = ask([&](GError** e) { return atspi_accessible_get_role(a, e); });
    if (!role || *role == ATSPI_ROLE_INVALID) return Read::unknown;
    auto label = label_of(ask, a);
    if (!label) return Read::unknown;
    f.label = std::move(*label);
    // AT-SPI would give the password's dots: its value is not read.
    f.secret = *role == ATSPI_ROLE_PASSWORD_TEXT;
    if (!f.secret && !read_value(ask, a, f)) return Read::unknown;
    const auto told = ask([&](GError**) { return std::make_unique<States>(a); });
    if (!told || !(*told)->told()) return Read::unknown;
    const States& states = **told;
    if (!states.has(ATSPI_STATE_FOCUSED)) return Read::moved;
    f.multi_line = *role == ATSPI_ROLE_TEXT && states.has(ATSPI_STATE_MULTI_LINE);
    f.role = atspi_short_role(*role, f.multi_line);
    f.read_only = f.has_value && !states.has(ATSPI_STATE_EDITABLE);
    return Read::told;
}

// A focus that moved during a read is read once more, where it went.
constexpr int kReads = 2;

}  // namespace

std::optional<FocusedField> focused_field_now(int pid, int call_ms) {
    const Asker ask(call_ms);
    for (int i = 0; i < kReads; ++i) {
        bool hung = false;
        Ref window = window_of_pid(pid, &hung);
        if (!window) return std::nullopt;
        Ref a = focused_in(window.get());
        if (!a) return std::nullopt;
        FocusedField f;
        switch (read_focused(ask, a.get(), f)) {
            case Read::told:
                return f;
            case Read::unknown:
                return std::nullopt;
            case Read::moved:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace platform::atspi
