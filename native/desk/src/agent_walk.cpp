// The walk of a window's elements: breadth first from the window, each element read once, within
// the tree's limits; an element not kept passes its place to its children.
#include <cstring>
#include <deque>
#include <string>

#include "agent_tree.h"

namespace desk {
namespace {

// Compared with queued_, which counts entries ever queued and not those waiting now.
constexpr int kQueueMax = 3000;
constexpr int kDepthMax = 31;

// An entry owns its element until it is released. depth counts the levels walked, kept or not, so
// it can exceed the depth of the node it hangs on.
struct Entry {
    platform::ElementId element;
    int32_t node;  // the nearest kept ancestor, -1 for none
    int depth;
    bool container;
};

bool is_container(const std::string& role) {
    return role == "list" || role == "table" || role == "tree";
}

// Only these roles cost an extra call to the application for their value.
bool has_value(const std::string& role) {
    static const char* const kRoles[] = {"edit",   "combobox", "document", "text",
                                         "slider", "spinner",  "checkbox", "radiobutton"};
    for (const char* r : kRoles) {
        if (role == r) return true;
    }
    return false;
}

// Each element id is released once: by visit_children after its children are read, by visit when
// it is not queued, or by the loops that clear what remains. A new early exit has to keep to this.
class Walk {
  public:
    Walk(platform::ElementTree& tree, at_tree* t, const base::Clock& clock)
        : tree_(tree), t_(t), clock_(clock) {}

    int run() {
        // The root is only a starting point and is not offered to the tree; with node -1 its kept
        // children become top-level nodes.
        queue_.push_back({tree_.root(), -1, 0, false});
        queued_ = 1;
        while (!queue_.empty() && !ended_) {
            const Entry e = queue_.front();
            queue_.pop_front();
            if (!at_more(t_, clock_.now_us())) {
                // This entry has left the queue already, so the loop below would miss it.
                tree_.release(e.element);
                break;
            }
            visit_children(e);
        }
        for (const Entry& e : queue_) tree_.release(e.element);
        return no_answer_ ? 1 : 0;
    }

  private:
    void visit_children(const Entry& e) {
        std::vector<platform::ElementId> kids;
        const platform::ElementRead got = tree_.children(e.element, e.container, kids);
        tree_.release(e.element);
        // The flag is set before the loop, so any children that came with a missing answer are
        // released without being read.
        if (got == platform::ElementRead::no_answer) {
            end_no_answer();
        }
        size_t i = 0;
        for (; i < kids.size() && !ended_; ++i) {
            // Asked again before each child, since each read takes time and at_add may have set a
            // mark.
            if (!at_more(t_, clock_.now_us())) break;
            visit(e, kids[i]);
        }
        // i goes on from where the first loop stopped; the ids before it were handed to visit.
        for (; i < kids.size(); ++i) tree_.release(kids[i]);
    }

    // Reads one child, offers it to the tree and queues it for its own children.
    void visit(const Entry& parent, platform::ElementId kid) {
        platform::ElementFacts f;
        const platform::ElementRead got = tree_.facts(kid, f);
        int32_t node = parent.node;
        bool container = false;
        if (got != platform::ElementRead::ok) {
            // Offering null counts the visit and returns the parent's node. The child is still
            // queued, so after a plain read failure its own children can be reached.
            node = at_add(t_, parent.node, nullptr);
            if (got == platform::ElementRead::no_answer) end_no_answer();
        } else {
            container = is_container(f.role);
            node = offer(parent.node, kid, f);
        }
        // The child has already been offered and may be kept; only its children are given up. The
        // mark then ends the walk at the next at_more.
        if (parent.depth >= kDepthMax) {
            at_too_deep(t_);
            tree_.release(kid);
        } else if (queued_ < kQueueMax) {
            queue_.push_back({kid, node, parent.depth + 1, container});
            ++queued_;
        } else {
            tree_.release(kid);
        }
    }

    int32_t offer(int32_t parent, platform::ElementId kid, const platform::ElementFacts& f) {
        // A disabled element counts as a visit but is not kept, while its children are still
        // walked. An unknown state is treated as enabled.
        if (f.enabled.has_value() && !*f.enabled) return at_add(t_, parent, nullptr);
        std::string name = !f.name.empty()          ? f.name
                           : !f.description.empty() ? f.description
                                                    : f.placeholder;
        std::string value;
        at_info info;
        info.x = f.x;
        info.y = f.y;
        info.width = f.width;
        info.height = f.height;
        if (f.focused) info.flags |= kNodeFocused;
        if (f.selected) info.flags |= kNodeSelected;
        if (f.expanded.has_value()) info.flags |= *f.expanded ? kNodeExpanded : kNodeCollapsed;
        // Tested first, so the value of a secret element is not requested at all.
        if (f.secret) {
            info.flags |= kNodePassword;
        } else if (f.role == "checkbox" || f.role == "radiobutton") {
            if (f.checked) info.flags |= kNodeChecked;
            if (f.mixed) info.flags |= kNodeMixed;
        } else if (has_value(f.role)) {
            std::optional<std::string> v;
            const platform::ElementRead got = tree_.value(kid, v);
            // The element is still offered below with the facts already read; the loops stop after
            // it.
            if (got == platform::ElementRead::no_answer) end_no_answer();
            if (got == platform::ElementRead::ok && v) {
                if (f.role != "text") {
                    value = std::move(*v);
                } else if (name.empty()) {
                    // A text without a name shows its content as the name.
                    name = std::move(*v);
                } else {
                    value = std::move(*v);
                }
            }
        }
        // These pointers borrow from f, name and value, so they are taken after the last move into
        // the strings; at_add copies what it keeps before they go.
        info.role = f.role.c_str();
        info.name = name.c_str();
        info.value = value.c_str();
        return at_add(t_, parent, &info);
    }

    // Only sets flags: the loops see ended_ and release what is left, and run returns 1.
    void end_no_answer() {
        no_answer_ = true;
        ended_ = true;
    }

    platform::ElementTree& tree_;
    at_tree* t_;
    const base::Clock& clock_;
    std::deque<Entry> queue_;
    int queued_ = 0;
    bool ended_ = false;
    bool no_answer_ = false;
};

}  // namespace

// at_begin must have prepared t with a time from the same clock, because at_more compares the two.
int at_walk(platform::ElementTree& tree, at_tree* t, const base::Clock& clock) {
    return Walk(tree, t, clock).run();
}

}  // namespace desk
