// An application's window as the element tree walk reads it through AT-SPI.
#include <algorithm>

#include "atspi_access.h"
#include "atspi_roles.h"

namespace platform::atspi {
namespace {

// A value's text needs no more than this many characters: the agent sees at most 100 bytes.
constexpr int kValueChars = 512;

// A missing table and a missing attribute both give "", so callers cannot tell them apart.
std::string attribute(AtspiAccessible* a, const char* name) {
    GHashTable* attributes = atspi_accessible_get_attributes(a, nullptr);
    if (attributes == nullptr) return {};
    const auto* v = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    // The table owns the string v points to, so it is copied before the table is let go.
    std::string out = v ? v : "";
    g_hash_table_unref(attributes);
    return out;
}

// Hands out elements as plain numbers: an ElementId is an index into held_, which owns one
// reference for each filled slot. Slots are only ever added or set to null, never removed, so an
// id keeps its meaning for the life of the tree and is not given to a second element.
class AtspiElementTree final : public ElementTree {
  public:
    // The window's reference moves into slot 0, which is why root() can answer 0 without looking.
    explicit AtspiElementTree(Ref window) { held_.push_back(window.release()); }
    ~AtspiElementTree() override {
        for (AtspiAccessible* a : held_) {
            if (a) g_object_unref(a);
        }
    }
    // A copy would hold the same raw pointers and drop each reference a second time.
    AtspiElementTree(const AtspiElementTree&) = delete;
    AtspiElementTree& operator=(const AtspiElementTree&) = delete;

    ElementId root() override { return 0; }

    ElementRead children(ElementId e, bool container, std::vector<ElementId>& out) override {
        out.clear();
        AtspiAccessible* a = at(e);
        if (a == nullptr) return ElementRead::failed;
        // The single request is tried first; only failed leads to the slower loop below, with one
        // call per child. no_answer is passed on at once, since asking a silent application again
        // for each child would wait out the time-out again.
        const ElementRead got = matching_children(a, container, out);
        if (got != ElementRead::failed) return got;
        GError* error = nullptr;
        // A count the application did not give comes back as -1, not always with an error.
        const int n = atspi_accessible_get_child_count(a, &error);
        if (no_answer(error) || n < 0) return ElementRead::no_answer;
        for (int i = 0; i < n; ++i) {
            AtspiAccessible* kid = atspi_accessible_get_child_at_index(a, i, &error);
            if (no_answer(error)) return ElementRead::no_answer;
            // A null child gets no id, so out can end up shorter than n. If a later child is not
            // answered, those kept so far stay owned by held_.
            if (kid != nullptr) out.push_back(keep(kid));
        }
        return ElementRead::ok;
    }

    ElementRead facts(ElementId e, ElementFacts& out) override {
        AtspiAccessible* a = at(e);
        if (a == nullptr) return ElementRead::failed;
        GError* error = nullptr;
        // The role is the one read here whose error is checked, so it decides whether the element
        // can be told at all. The later reads pass no error and leave an empty text or an unset
        // state when they fail.
        const AtspiRole role = atspi_accessible_get_role(a, &error);
        if (no_answer(error)) return ElementRead::no_answer;
        if (role == ATSPI_ROLE_INVALID) return ElementRead::failed;
        const States states(a);
        out.role = atspi_short_role(role, states.has(ATSPI_STATE_MULTI_LINE));
        out.name = take_text(atspi_accessible_get_name(a, nullptr));
        // The description is asked for only without a name, and the placeholder only without both,
        // which spares requests for elements that are already named.
        if (out.name.empty())
            out.description = take_text(atspi_accessible_get_description(a, nullptr));
        if (out.name.empty() && out.description.empty()) {
            out.placeholder = attribute(a, "placeholder-text");
        }
        // Without a component interface or extents, the position and size in out stay as the
        // caller passed them.
        if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
            if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                // G_MININT positions stay meaningful (far off the display) in double.
                out.x = r->x;
                out.y = r->y;
                out.width = r->width;
                out.height = r->height;
                g_free(r);
            }
            g_object_unref(c);
        }
        out.enabled = states.has(ATSPI_STATE_ENABLED);
        out.focused = states.has(ATSPI_STATE_FOCUSED);
        out.selected = states.has(ATSPI_STATE_SELECTED);
        out.checked = states.has(ATSPI_STATE_CHECKED);
        out.mixed = states.has(ATSPI_STATE_INDETERMINATE);
        // Set only for an element that can expand, so false means collapsed; for others the field
        // is left alone.
        if (states.has(ATSPI_STATE_EXPANDABLE)) out.expanded = states.has(ATSPI_STATE_EXPANDED);
        out.secret = role == ATSPI_ROLE_PASSWORD_TEXT;
        return ElementRead::ok;
    }

    ElementRead value(ElementId e, std::optional<std::string>& out) override {
        out.reset();
        AtspiAccessible* a = at(e);
        if (a == nullptr) return ElementRead::failed;
        GError* error = nullptr;
        // Text goes before number: an element with both interfaces gives its text, and the number
        // is not asked for.
        if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
            const int count = atspi_text_get_character_count(text, &error);
            if (!no_answer(error)) {
                // A count of 20 reads characters 0 to 20; a count of 2000 reads 0 to 512.
                out = take_text(atspi_text_get_text(text, 0, std::min(count, kValueChars), &error));
            }
            g_object_unref(text);
        } else if (AtspiValue* value = atspi_accessible_get_value_iface(a)) {
            const double v = atspi_value_get_current_value(value, &error);
            // The error is tested here without clearing it, because the return below still needs
            // it to tell a time-out from another failure. That other failure gives ok with out
            // unset, as does an element with neither interface.
            if (error == nullptr) out = number_text(v);
            g_object_unref(value);
        }
        return no_answer(error) ? ElementRead::no_answer : ElementRead::ok;
    }

    void release(ElementId e) override {
        // An unknown id or one already released is ignored, so releasing twice does not drop a
        // reference twice.
        if (e < 0 || size_t(e) >= held_.size() || held_[size_t(e)] == nullptr) return;
        g_object_unref(held_[size_t(e)]);
        held_[size_t(e)] = nullptr;
    }

  private:
    AtspiAccessible* at(ElementId e) const {
        return e >= 0 && size_t(e) < held_.size() ? held_[size_t(e)] : nullptr;
    }

    ElementId keep(AtspiAccessible* a) {
        // Takes over the caller's reference without adding one; the caller must not unref a
        // afterwards.
        held_.push_back(a);
        return ElementId(held_.size() - 1);
    }

    // All children in one request (a container's shown ones only); failed without the
    // collection interface.
    ElementRead matching_children(AtspiAccessible* a, bool container, std::vector<ElementId>& out) {
        AtspiCollection* collection = atspi_accessible_get_collection_iface(a);
        if (collection == nullptr) return ElementRead::failed;
        AtspiStateSet* states = atspi_state_set_new(nullptr);
        // Left empty, the set demands no state, so children match whether shown or not.
        if (container) atspi_state_set_add(states, ATSPI_STATE_SHOWING);
        AtspiMatchRule* rule = atspi_match_rule_new(
            states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
            ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
        GError* error = nullptr;
        // A limit of 0 means no limit.
        GArray* found = atspi_collection_get_matches(
            collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, FALSE, &error);
        // Released before the outcome is looked at, so the returns below have nothing left to
        // free.
        g_object_unref(rule);
        g_object_unref(states);
        g_object_unref(collection);
        if (no_answer(error)) return ElementRead::no_answer;
        if (found == nullptr) return ElementRead::failed;
        for (guint i = 0; i < found->len; ++i) {
            out.push_back(keep(g_array_index(found, AtspiAccessible*, i)));
        }
        // Frees the array alone; the references in it now belong to held_.
        g_array_free(found, TRUE);
        return ElementRead::ok;
    }

    std::vector<AtspiAccessible*> held_;
};

}  // namespace

WindowWalk walk_window_now(int pid, const std::function<int(ElementTree&)>& walk) {
    bool hung = false;
    Ref window = window_of_pid(pid, &hung);
    // Tested before the window, because a hung application gives a null window too.
    if (hung) return WindowWalk::no_answer;
    if (!window) return WindowWalk::no_window;
    // The tree lives only until this function returns, so the walk must not keep it or its ids.
    AtspiElementTree tree(std::move(window));
    // A result of 1 from the walk stands for an application that stopped answering; any other
    // counts as walked.
    return walk(tree) == 1 ? WindowWalk::no_answer : WindowWalk::walked;
}

}  // namespace platform::atspi
