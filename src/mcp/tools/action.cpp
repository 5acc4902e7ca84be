/*
 * Reads one tagged action from JSON, written either as an object with an "action" member or as an
 * array whose first element is the tag. read_action finds the tag, read_tag turns it into a Kind,
 * and read_body fills the record type that with_record picks for that kind, guided by the record's
 * Shape table. field_keys walks the same tables, so the keys it lists are the ones the reader is
 * given. The first fault ends the reading and is returned in place of an action.
 */
#include "mcp/tools/action.h"

#include <tuple>

#include "mcp/tools/fields.h"

namespace mcp::tools {
namespace {

using A = Action;

// Each record's fields in declaration order, and what the array form says when one is missing.
template <class R>
struct Shape;

// The primary template has no definition, so a record type that reaches the readers without a
// table here does not compile. The number in `expecting` counts the fields of the tuple, optional
// ones included, and leaves out the tag; it is written by hand and has to change together with the
// tuple.
template <>
struct Shape<A::Screenshot> {
    static constexpr std::string_view expecting = "struct variant Action::Screenshot with 1 element";
    static constexpr auto fields() { return std::tuple{opt("max_side", &A::Screenshot::max_side)}; }
};
template <>
struct Shape<A::Zoom> {
    static constexpr std::string_view expecting = "struct variant Action::Zoom with 2 elements";
    static constexpr auto fields() {
        // The tuple's order is the order of the array form: [tag, region, max_side]. Reordering
        // the entries changes what such an array means, while the object form goes by key.
        return std::tuple{req("region", &A::Zoom::region), opt("max_side", &A::Zoom::max_side)};
    }
};
// One table serves the five click kinds, so its text names the struct and no single variant. Which
// button and how many clicks is known only from the kind stored beside the record.
template <>
struct Shape<Click> {
    static constexpr std::string_view expecting = "struct Click with 5 elements";
    static constexpr auto fields() {
        // Every field is optional, so this table does not itself demand a `coordinate` or a `ref`.
        return std::tuple{opt("coordinate", &Click::coordinate), opt("ref", &Click::ref), opt("text", &Click::text),
                          opt("expect_change_in", &Click::expect_change_in),
                          opt("action_summary", &Click::action_summary)};
    }
};
template <>
struct Shape<A::LeftClickDrag> {
    static constexpr std::string_view expecting = "struct variant Action::LeftClickDrag with 4 elements";
    static constexpr auto fields() {
        using R = A::LeftClickDrag;
        // In the array form the start point comes before the end point; both are required.
        return std::tuple{req("start_coordinate", &R::start_coordinate), req("coordinate", &R::coordinate),
                          opt("text", &R::text), opt("action_summary", &R::action_summary)};
    }
};
template <>
struct Shape<A::MouseMove> {
    static constexpr std::string_view expecting = "struct variant Action::MouseMove with 1 element";
    static constexpr auto fields() { return std::tuple{req("coordinate", &A::MouseMove::coordinate)}; }
};
template <>
struct Shape<A::LeftMouseDown> {
    static constexpr std::string_view expecting = "struct variant Action::LeftMouseDown with 1 element";
    static constexpr auto fields() { return std::tuple{opt("action_summary", &A::LeftMouseDown::action_summary)}; }
};
template <>
struct Shape<A::LeftMouseUp> {
    static constexpr std::string_view expecting = "struct variant Action::LeftMouseUp with 1 element";
    static constexpr auto fields() { return std::tuple{opt("action_summary", &A::LeftMouseUp::action_summary)}; }
};
template <>
struct Shape<A::CursorPosition> {
    static constexpr std::string_view expecting = "struct variant Action::CursorPosition with 0 elements";
    // With no fields, the array form is the tag alone.
    static constexpr auto fields() { return std::tuple{}; }
};
template <>
struct Shape<A::Scroll> {
    static constexpr std::string_view expecting = "struct variant Action::Scroll with 5 elements";
    static constexpr auto fields() {
        using R = A::Scroll;
        // The required fields lead, so `coordinate` is at index 3 of the array form, counting the
        // tag as index 0, whereas in a click it is at index 1.
        return std::tuple{req("scroll_direction", &R::scroll_direction), req("scroll_amount", &R::scroll_amount),
                          opt("coordinate", &R::coordinate), opt("ref", &R::ref), opt("text", &R::text)};
    }
};
template <>
struct Shape<A::Type> {
    static constexpr std::string_view expecting = "struct variant Action::Type with 6 elements";
    static constexpr auto fields() {
        using R = A::Type;
        // In the array form `append` sits at index 4, the place that `allow_delete` has for Key
        // and HoldKey.
        return std::tuple{req("text", &R::text), opt("method", &R::method), opt("window", &R::window),
                          opt("append", &R::append), opt("expect_change_in", &R::expect_change_in),
                          opt("action_summary", &R::action_summary)};
    }
};
template <>
struct Shape<A::Key> {
    static constexpr std::string_view expecting = "struct variant Action::Key with 6 elements";
    static constexpr auto fields() {
        using R = A::Key;
        return std::tuple{req("text", &R::text), opt("repeat", &R::repeat), opt("window", &R::window),
                          opt("allow_delete", &R::allow_delete), opt("expect_change_in", &R::expect_change_in),
                          opt("action_summary", &R::action_summary)};
    }
};
template <>
struct Shape<A::HoldKey> {
    static constexpr std::string_view expecting = "struct variant Action::HoldKey with 6 elements";
    static constexpr auto fields() {
        using R = A::HoldKey;
        // Differs from Key at index 2 of the array form: a required `duration` stands where Key
        // has the optional `repeat`. From `window` on, the two orders agree.
        return std::tuple{req("text", &R::text), req("duration", &R::duration), opt("window", &R::window),
                          opt("allow_delete", &R::allow_delete), opt("expect_change_in", &R::expect_change_in),
                          opt("action_summary", &R::action_summary)};
    }
};
template <>
struct Shape<A::Wait> {
    static constexpr std::string_view expecting = "struct variant Action::Wait with 1 element";
    static constexpr auto fields() { return std::tuple{req("duration", &A::Wait::duration)}; }
};
template <>
struct Shape<A::WaitFor> {
    static constexpr std::string_view expecting = "struct variant Action::WaitFor with 2 elements";
    static constexpr auto fields() {
        // Only the condition is required; `timeout_ms` may be left out, unlike the `duration` of
        // Wait.
        return std::tuple{req("until", &A::WaitFor::until), opt("timeout_ms", &A::WaitFor::timeout_ms)};
    }
};
template <>
struct Shape<A::SwitchDisplay> {
    static constexpr std::string_view expecting = "struct variant Action::SwitchDisplay with 2 elements";
    static constexpr auto fields() {
        return std::tuple{req("display", &A::SwitchDisplay::display),
                          opt("action_summary", &A::SwitchDisplay::action_summary)};
    }
};
template <>
struct Shape<A::ClipboardRead> {
    static constexpr std::string_view expecting = "struct variant Action::ClipboardRead with 3 elements";
    static constexpr auto fields() {
        using R = A::ClipboardRead;
        return std::tuple{opt("wait_ms", &R::wait_ms), opt("max_side", &R::max_side), opt("save", &R::save)};
    }
};
template <>
struct Shape<A::ClipboardWrite> {
    static constexpr std::string_view expecting = "struct variant Action::ClipboardWrite with 4 elements";
    static constexpr auto fields() {
        using R = A::ClipboardWrite;
        // The three kinds of content are each optional, so the table accepts none or several of
        // them; it does not enforce a choice.
        return std::tuple{opt("text", &R::text), opt("image_path", &R::image_path),
                          opt("file_paths", &R::file_paths), opt("action_summary", &R::action_summary)};
    }
};
template <>
struct Shape<A::Layout> {
    static constexpr std::string_view expecting = "struct variant Action::Layout with 2 elements";
    static constexpr auto fields() {
        return std::tuple{opt("language", &A::Layout::language), opt("action_summary", &A::Layout::action_summary)};
    }
};
template <>
struct Shape<A::Inspect> {
    static constexpr std::string_view expecting = "struct variant Action::Inspect with 1 element";
    // Optional here, although Zoom requires its `region`.
    static constexpr auto fields() { return std::tuple{opt("region", &A::Inspect::region)}; }
};

// Calls f with a value-initialised record of the kind's type.
template <class F>
decltype(auto) with_record(Kind k, F&& f) {
    // The kind is a run-time value but the record type must be known at compile time, so `f` is
    // instantiated for every record type. All these calls must return the same type, or the
    // deduced return type does not compile.
    switch (k) {
        case Kind::Screenshot: return f(A::Screenshot{});
        case Kind::Zoom: return f(A::Zoom{});
        case Kind::LeftClick:
        case Kind::RightClick:
        case Kind::MiddleClick:
        case Kind::DoubleClick:
        case Kind::TripleClick: return f(Click{});
        case Kind::LeftClickDrag: return f(A::LeftClickDrag{});
        case Kind::MouseMove: return f(A::MouseMove{});
        case Kind::LeftMouseDown: return f(A::LeftMouseDown{});
        case Kind::LeftMouseUp: return f(A::LeftMouseUp{});
        case Kind::CursorPosition: return f(A::CursorPosition{});
        case Kind::Scroll: return f(A::Scroll{});
        case Kind::Type: return f(A::Type{});
        case Kind::Key: return f(A::Key{});
        case Kind::HoldKey: return f(A::HoldKey{});
        case Kind::Wait: return f(A::Wait{});
        case Kind::WaitFor: return f(A::WaitFor{});
        case Kind::SwitchDisplay: return f(A::SwitchDisplay{});
        case Kind::ClipboardRead: return f(A::ClipboardRead{});
        case Kind::ClipboardWrite: return f(A::ClipboardWrite{});
        case Kind::Layout: return f(A::Layout{});
        // Inspect leaves the switch so that every path ends in a return. A kind added without a
        // case of its own would also get there and be read as an Inspect record.
        case Kind::Inspect: break;
    }
    return f(A::Inspect{});
}

// The tag: a string naming one of the kinds.
Fault read_tag(const Json& tag, Kind& out) {
    if (!tag.is_string()) return invalid_type(tag, "variant identifier");
    const auto& s = tag.get_ref<const std::string&>();
    // The position of a name is cast to the Kind, so kKindNames must list the names in the order
    // of the enumerators. The comparison is exact, with no folding of case.
    for (std::size_t i = 0; i < kKindCount; ++i) {
        if (kKindNames[i] == s) {
            out = static_cast<Kind>(i);
            return std::nullopt;
        }
    }
    return unknown_variant(s, kKindNames);
}

ActionRead read_body(const Json& value, Kind kind) {
    // `record` is taken by value, so R is the plain record type that selects the Shape, and the
    // lambda has its own copy to fill.
    return with_record(kind, [&](auto record) -> ActionRead {
        using R = decltype(record);
        // read_action lets only objects and arrays through, so whatever is not an object is an
        // array here. Its fields start at index 1 because index 0 holds the tag.
        const Fault fault = value.is_object()
            ? read_fields(value, record, Shape<R>::fields(), Ctx::Action)
            : read_positions(value, 1, record, Shape<R>::fields(), Ctx::Action, Shape<R>::expecting);
        if (fault) return {std::nullopt, *fault};
        // The action is built only after the whole record has been read, so no caller gets a
        // half-filled one.
        return {Action{kind, std::move(record)}, {}};
    });
}

}  // namespace

// Relies on the same order of names as read_tag and does no range check, so `k` must be one of the
// enumerators.
std::string_view name(Kind k) { return kKindNames[static_cast<std::size_t>(k)]; }

std::string_view display(TypeMethod m) {
    // Indexed by the enumerator's value: the texts must follow the order of TypeMethod, and a new
    // method needs an entry here.
    static constexpr std::array<std::string_view, 4> kDisplay{"Auto", "Unicode", "Keys", "Paste"};
    return kDisplay[static_cast<std::size_t>(m)];
}

ActionRead read_action(const Json& value) {
    const Json* tag = nullptr;
    if (value.is_object()) {
        const auto it = value.find("action");
        if (it != value.end()) tag = &*it;
    } else if (value.is_array()) {
        // An empty array leaves `tag` null, so it gets the same missing-field error as an object
        // without "action".
        if (!value.empty()) tag = &value[0];
    } else {
        return {std::nullopt, invalid_type(value, "internally tagged enum Action")};
    }
    if (tag == nullptr) return {std::nullopt, missing_field("action")};
    Kind kind{};
    if (Fault f = read_tag(*tag, kind)) return {std::nullopt, *f};
    return read_body(value, kind);
}

// The record is made only for its type; its values are not looked at. The keys come in table order
// and without the tag: Zoom gives `region`, then `max_side`.
std::vector<std::string_view> field_keys(Kind k) {
    return with_record(k, []([[maybe_unused]] auto record) {
        std::vector<std::string_view> keys;
        each_field(Shape<decltype(record)>::fields(), [&](std::size_t, const auto& fd) { keys.push_back(fd.key); });
        return keys;
    });
}

}  // namespace mcp::tools
