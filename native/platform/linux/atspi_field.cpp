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

// The name, else the description, else the name of the element that labels it.
std::string label_of(AtspiAccessible* a) {
    std::string label = take_text(atspi_accessible_get_name(a, nullptr));
    if (label.empty()) label = take_text(atspi_accessible_get_description(a, nullptr));
    if (!label.empty()) return label;
    GArray* relations = atspi_accessible_get_relation_set(a, nullptr);
    if (relations == nullptr) return label;
    for (guint i = 0; i < relations->len; ++i) {
        auto* r = g_array_index(relations, AtspiRelation*, i);
        if (label.empty() && atspi_relation_get_relation_type(r) == ATSPI_RELATION_LABELLED_BY &&
            atspi_relation_get_n_targets(r) > 0) {
            Ref target(atspi_relation_get_target(r, 0));
            if (target) label = take_text(atspi_accessible_get_name(target.get(), nullptr));
        }
        g_object_unref(r);
    }
    g_array_free(relations, TRUE);
    return label;
}

// Selection start and length in code points, from the first selection, else the caret.
std::pair<int64_t, int64_t> selection_of(AtspiText* text) {
    if (atspi_text_get_n_selections(text, nullptr) > 0) {
        AtspiRange* r = atspi_text_get_selection(text, 0, nullptr);
        if (r != nullptr) {
            const std::pair<int64_t, int64_t> out{r->start_offset, r->end_offset - r->start_offset};
            g_free(r);
            if (out.first >= 0 && out.second >= 0) return out;
        }
    }
    const int caret = atspi_text_get_caret_offset(text, nullptr);
    return caret >= 0 ? std::pair<int64_t, int64_t>{caret, 0} : std::pair<int64_t, int64_t>{-1, -1};
}

// A text of more than 20 000 characters: only a window of it around the caret is read; offsets
// before the window stay in code points.
void read_window(AtspiText* text, int count, std::pair<int64_t, int64_t> sel, FocusedField& f) {
    const auto [start, length] = field_window(count, sel.first);
    const int64_t from = std::max<int64_t>(0, start - kWindowPad);
    const int64_t to = std::min<int64_t>(count, start + length + kWindowPad);
    const std::string piece = take_text(atspi_text_get_text(text, int(from), int(to), nullptr));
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
}

void read_whole(AtspiText* text, int count, std::pair<int64_t, int64_t> sel, FocusedField& f) {
    const std::string all = take_text(atspi_text_get_text(text, 0, count, nullptr));
    const int64_t length = utf16_units(all);
    if (sel.first >= 0) {
        const int64_t begin = utf16_units(all, sel.first);
        f.sel_start = begin;
        f.sel_len = utf16_units(all, sel.first + sel.second) - begin;
    }
    f.length = length;
    if (length <= kFieldWindow) {
        f.value = all;
        return;
    }
    const auto [start, n] = field_window(length, f.sel_start);
    Widened w = widen_to_graphemes(all, start, n);
    f.excerpt_start = w.start;
    f.value = std::move(w.text);
}

void read_value(AtspiAccessible* a, FocusedField& f) {
    if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
        const int count = atspi_text_get_character_count(text, nullptr);
        const auto sel = selection_of(text);
        if (count > kWholeText) {
            read_window(text, count, sel, f);
        } else {
            read_whole(text, std::max(count, 0), sel, f);
        }
        g_object_unref(text);
        f.has_value = true;
    } else if (AtspiValue* value = atspi_accessible_get_value_iface(a)) {
        f.value = number_text(atspi_value_get_current_value(value, nullptr));
        f.length = int64_t(f.value.size());
        g_object_unref(value);
        f.has_value = true;
    }
}

}  // namespace

std::optional<FocusedField> focused_field_now(int pid) {
    bool hung = false;
    Ref window = window_of_pid(pid, &hung);
    if (!window) return std::nullopt;
    Ref a = focused_in(window.get());
    if (!a) return std::nullopt;
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(a.get(), &error);
    if (error != nullptr || role == ATSPI_ROLE_INVALID) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const States states(a.get());
    FocusedField f;
    f.multi_line = role == ATSPI_ROLE_TEXT && states.has(ATSPI_STATE_MULTI_LINE);
    f.role = atspi_short_role(role, f.multi_line);
    f.label = label_of(a.get());
    // AT-SPI would give the password's dots: nothing more is read.
    if (role == ATSPI_ROLE_PASSWORD_TEXT) {
        f.secret = true;
        return f;
    }
    read_value(a.get(), f);
    f.read_only = f.has_value && !states.has(ATSPI_STATE_EDITABLE);
    return f;
}

}  // namespace platform::atspi
