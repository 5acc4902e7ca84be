// The focused element of an application through AT-SPI, as the agent's field line needs it.
// AT-SPI counts offsets in code points; the line counts UTF-16 units.
#include <algorithm>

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

// A call's error: cleared, and the application did not answer.
bool failed(GError*& error) {
    if (error == nullptr) return false;
    g_clear_error(&error);
    return true;
}

void free_relations(GArray* relations) {
    for (guint i = 0; i < relations->len; ++i)
        g_object_unref(g_array_index(relations, AtspiRelation*, i));
    g_array_free(relations, TRUE);
}

// The name, else the description, else the name of the element that labels it; nothing when the
// application did not answer.
std::optional<std::string> label_of(AtspiAccessible* a) {
    GError* error = nullptr;
    std::string label = take_text(atspi_accessible_get_name(a, &error));
    if (failed(error)) return std::nullopt;
    if (!label.empty()) return label;
    label = take_text(atspi_accessible_get_description(a, &error));
    if (failed(error)) return std::nullopt;
    if (!label.empty()) return label;
    GArray* relations = atspi_accessible_get_relation_set(a, &error);
    // An element without relations answers with an empty set, never with none.
    if (failed(error) || relations == nullptr) {
        if (relations != nullptr) free_relations(relations);
        return std::nullopt;
    }
    bool answered = true;
    for (guint i = 0; i < relations->len && label.empty() && answered; ++i) {
        auto* r = g_array_index(relations, AtspiRelation*, i);
        if (atspi_relation_get_relation_type(r) != ATSPI_RELATION_LABELLED_BY ||
            atspi_relation_get_n_targets(r) < 1) {
            continue;
        }
        Ref target(atspi_relation_get_target(r, 0));
        if (!target) continue;
        label = take_text(atspi_accessible_get_name(target.get(), &error));
        answered = !failed(error);
    }
    free_relations(relations);
    if (!answered) return std::nullopt;
    return label;
}

using Selection = std::pair<int64_t, int64_t>;

// Selection start and length in code points, from the first selection, else the caret ({-1, -1}
// when neither is told); nothing when the application did not answer.
std::optional<Selection> selection_of(AtspiText* text) {
    GError* error = nullptr;
    const int selections = atspi_text_get_n_selections(text, &error);
    if (failed(error)) return std::nullopt;
    if (selections > 0) {
        AtspiRange* r = atspi_text_get_selection(text, 0, &error);
        const bool answered = !failed(error) && r != nullptr;
        const Selection out =
            answered ? Selection{r->start_offset, r->end_offset - r->start_offset} : Selection{};
        g_free(r);
        if (!answered) return std::nullopt;
        if (out.first >= 0 && out.second >= 0) return out;
    }
    const int caret = atspi_text_get_caret_offset(text, &error);
    if (failed(error)) return std::nullopt;
    return caret >= 0 ? Selection{caret, 0} : Selection{-1, -1};
}

// The text from `from` to `to` in code points; nothing when the application did not answer.
std::optional<std::string> text_between(AtspiText* text, int from, int to) {
    GError* error = nullptr;
    std::string out = take_text(atspi_text_get_text(text, from, to, &error));
    if (failed(error)) return std::nullopt;
    return out;
}

// A text of more than 20 000 characters: only a window of it around the caret is read; offsets
// before the window stay in code points.
bool read_window(AtspiText* text, int count, Selection sel, FocusedField& f) {
    const auto [start, length] = field_window(count, sel.first);
    const int64_t from = std::max<int64_t>(0, start - kWindowPad);
    const int64_t to = std::min<int64_t>(count, start + length + kWindowPad);
    const auto read = text_between(text, int(from), int(to));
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

bool read_whole(AtspiText* text, int count, Selection sel, FocusedField& f) {
    const auto read = text_between(text, 0, count);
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

bool read_text(AtspiText* text, FocusedField& f) {
    GError* error = nullptr;
    const int count = atspi_text_get_character_count(text, &error);
    if (failed(error) || count < 0) return false;
    const auto sel = selection_of(text);
    if (!sel) return false;
    return count > kWholeText ? read_window(text, count, *sel, f)
                              : read_whole(text, count, *sel, f);
}

// The value, from the text or else the number the element holds; false when the application did
// not answer.
bool read_value(AtspiAccessible* a, FocusedField& f) {
    if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
        const bool read = read_text(text, f);
        g_object_unref(text);
        f.has_value = true;
        return read;
    }
    // The element's interfaces are asked once, on the first of these looks; a list it did not
    // answer stays empty (every element has at least the accessible one) and reads as none.
    if (a->interfaces == 0) return false;
    if (AtspiValue* value = atspi_accessible_get_value_iface(a)) {
        GError* error = nullptr;
        const double now = atspi_value_get_current_value(value, &error);
        g_object_unref(value);
        if (failed(error)) return false;
        f.value = number_text(now);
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
Read read_focused(AtspiAccessible* a, FocusedField& f) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(a, &error);
    if (failed(error) || role == ATSPI_ROLE_INVALID) return Read::unknown;
    auto label = label_of(a);
    if (!label) return Read::unknown;
    f.label = std::move(*label);
    // AT-SPI would give the password's dots: its value is not read.
    f.secret = role == ATSPI_ROLE_PASSWORD_TEXT;
    if (!f.secret && !read_value(a, f)) return Read::unknown;
    const States states(a);
    if (!states.told()) return Read::unknown;
    if (!states.has(ATSPI_STATE_FOCUSED)) return Read::moved;
    f.multi_line = role == ATSPI_ROLE_TEXT && states.has(ATSPI_STATE_MULTI_LINE);
    f.role = atspi_short_role(role, f.multi_line);
    f.read_only = f.has_value && !states.has(ATSPI_STATE_EDITABLE);
    return Read::told;
}

// A focus that moved during a read is read once more, where it went.
constexpr int kReads = 2;

}  // namespace

std::optional<FocusedField> focused_field_now(int pid) {
    for (int i = 0; i < kReads; ++i) {
        bool hung = false;
        Ref window = window_of_pid(pid, &hung);
        if (!window) return std::nullopt;
        Ref a = focused_in(window.get());
        if (!a) return std::nullopt;
        FocusedField f;
        switch (read_focused(a.get(), f)) {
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
