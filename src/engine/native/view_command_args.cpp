// The viewer commands' arguments read by name from the interface's JSON object: a missing
// field answers "missing field `NAME`", one of another type "invalid type for field `NAME`".
#include <limits>

#include "engine/native/view_commands.h"

namespace engine {
namespace {

using nlohmann::json;

Error missing(std::string_view name) {
    return Error{"missing field `" + std::string(name) + "`"};
}
Error invalid(std::string_view name) {
    return Error{"invalid type for field `" + std::string(name) + "`"};
}

// The field, or null when absent or null (an optional field given as null counts as absent).
const json* field(const json& args, std::string_view name) {
    // find answers end() for JSON that is not an object, so such arguments read as having no
    // fields at all. The returned pointer leads into args and is good only while args lives
    // unchanged.
    const auto it = args.find(name);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

Result<std::string> text_field(const json& args, std::string_view name) {
    const json* f = field(args, name);
    if (f == nullptr) return missing(name);
    if (!f->is_string()) return invalid(name);
    return f->get<std::string>();
}

// Whole numbers are accepted too: 3 is read as 3.0. A number written as text, such as "3", is an
// invalid type.
Result<double> number_field(const json& args, std::string_view name) {
    const json* f = field(args, name);
    if (f == nullptr) return missing(name);
    if (!f->is_number()) return invalid(name);
    return f->get<double>();
}

Result<uint32_t> u32_field(const json& args, std::string_view name) {
    const json* f = field(args, name);
    if (f == nullptr) return missing(name);
    // Only JSON integers within 32 bits pass: 0 and 4294967295 are taken, while -1, 4294967296 and
    // 5.0 are all answered as an invalid type. The sign is looked at only for values not stored as
    // unsigned, since a large unsigned one could turn negative when read as int64_t.
    if (!f->is_number_integer() || (!f->is_number_unsigned() && f->get<int64_t>() < 0) ||
        f->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return invalid(name);
    return static_cast<uint32_t>(f->get<uint64_t>());
}

// An optional field of type T: none when absent, the error when of another type.
template <class T>
Result<std::optional<T>> optional_field(const json& args, std::string_view name, bool ok_type) {
    // Absence is decided before ok_type is looked at. Callers work out ok_type from the same
    // lookup and pass false for an absent field, which must still give none and not an error.
    const json* f = field(args, name);
    if (f == nullptr) return std::optional<T>();
    if (!ok_type) return invalid(name);
    return std::optional<T>(f->get<T>());
}

// Reads the named numbers of an object into the outputs, in order.
std::optional<Error> numbers(const json& object, std::initializer_list<std::string_view> names,
                             std::initializer_list<double*> out) {
    // Both lists must have the same length, as names and targets are paired by position. The first
    // bad field ends the reading with the earlier targets already written, so callers drop the
    // half-filled object on an error.
    auto target = out.begin();
    for (const auto name : names) {
        auto v = number_field(object, name);
        if (!v) return Error{v.error()};
        **target++ = v.value();
    }
    return std::nullopt;
}

// No rectangle is a valid answer and not an error; engine_surface then works with an all-zero one.
// A rectangle that is given needs all four of its numbers, and an error names the inner field,
// such as "missing field `width`".
Result<std::optional<SurfaceRect>> rect_of(const json& args) {
    const json* f = field(args, "rect");
    if (f == nullptr) return std::optional<SurfaceRect>();
    if (!f->is_object()) return invalid("rect");
    SurfaceRect r;
    if (auto e = numbers(*f, {"x", "y", "width", "height"}, {&r.x, &r.y, &r.width, &r.height}))
        return *e;
    // Absent or null radii leave the four corners at 0. When given, there must be exactly four
    // numbers: [8, 8, 0, 0] rounds the top corners only, and [8] is refused.
    if (const json* radii = field(*f, "radii")) {
        if (!radii->is_array() || radii->size() != 4) return invalid("radii");
        for (size_t i = 0; i < 4; ++i) {
            // Checked before the read because get<double> throws on text, and errors here are to
            // come back as values.
            if (!(*radii)[i].is_number()) return invalid("radii");
            r.radii[i] = (*radii)[i].get<double>();
        }
    }
    return std::optional<SurfaceRect>(r);
}

Result<std::vector<ViewerOverlay>> holes_of(const json& args) {
    const json* f = field(args, "holes");
    // The list is required even when there is nothing to cut out: [] is accepted and gives no
    // holes, while leaving it out is an error.
    if (f == nullptr) return missing("holes");
    if (!f->is_array()) return invalid("holes");
    std::vector<ViewerOverlay> holes;
    for (const json& h : *f) {
        if (!h.is_object()) return invalid("holes");
        ViewerOverlay o{};
        // Each hole needs all five numbers, radius included. One bad hole refuses the whole list,
        // so overlays are never applied in part.
        if (auto e = numbers(h, {"x", "y", "width", "height", "radius"},
                             {&o.x, &o.y, &o.width, &o.height, &o.radius}))
            return *e;
        holes.push_back(o);
    }
    return holes;
}

Result<SessionOptions> options_of(const json& args) {
    SessionOptions o;
    // Keeps three cases apart: true, false and absent. Absent leaves the option empty, which
    // engine_session_options takes as "do not touch", while false switches the setting off.
    auto flag = [&](const char* name, std::optional<bool>& out) -> std::optional<Error> {
        const json* f = field(args, name);
        auto v = optional_field<bool>(args, name, f != nullptr && f->is_boolean());
        if (!v) return Error{v.error()};
        out = v.value();
        return std::nullopt;
    };
    // The pairs hold pointers to the members of o, so each flag is written in place. The first
    // flag of a wrong type ends the reading, and no option is applied.
    for (auto [name, out] :
         {std::pair{"viewOnly", &o.view_only}, std::pair{"clipboard", &o.clipboard},
          std::pair{"gameMouse", &o.game_mouse}}) {
        if (auto e = flag(name, *out)) return *e;
    }
    const json* scroll = field(args, "scroll");
    auto s = optional_field<double>(args, "scroll", scroll != nullptr && scroll->is_number());
    if (!s) return Error{s.error()};
    o.scroll = s.value();
    const json* smooth = field(args, "smooth");
    // Takes any whole number, so 2.0 is refused but 7 passes; engine_session_options brings it
    // into range later.
    auto m =
        optional_field<int64_t>(args, "smooth", smooth != nullptr && smooth->is_number_integer());
    if (!m) return Error{m.error()};
    o.smooth = m.value();
    return o;
}

// Commands without a result of their own answer JSON null on success.
Result<json> null_or(const std::optional<std::string>& error) {
    if (error) return Error{*error};
    return json(nullptr);
}

// The commands that act on the view named by "id".
std::optional<Result<json>> on_id(Binding& b, const std::string& name, const std::string& id,
                                  const json& args, const MainWindow& main_window) {
    if (name == "engine_focus") return null_or(engine_focus(b, id));
    if (name == "engine_stats") return engine_stats(b.engine, id);
    if (name == "engine_control") {
        auto key = text_field(args, "key");
        if (!key) return Result<json>(Error{key.error()});
        auto value = text_field(args, "value");
        if (!value) return Result<json>(Error{value.error()});
        return null_or(engine_control(b.engine, id, key.value(), value.value()));
    }
    if (name == "engine_surface") {
        auto rect = rect_of(args);
        if (!rect) return Result<json>(Error{rect.error()});
        return null_or(engine_surface(b, id, rect.value(), main_window));
    }
    if (name == "engine_files_save" || name == "engine_files_cancel") {
        const bool save = name == "engine_files_save";
        // The two commands name their number differently: a save starts from the host's "offer", a
        // cancel refers to the "save" that engine_files_save returned.
        auto number = u32_field(args, save ? "offer" : "save");
        if (!number) return Result<json>(Error{number.error()});
        if (!save) return null_or(engine_files_cancel(b.engine, id, number.value()));
        auto saved = engine_files_save(b, id, number.value());
        if (!saved) return Result<json>(Error{saved.error()});
        return Result<json>(json(saved.value()));
    }
    if (name == "engine_session_options") {
        auto options = options_of(args);
        if (!options) return Result<json>(Error{options.error()});
        return null_or(engine_session_options(b.engine, id, options.value()));
    }
    return std::nullopt;
}

}  // namespace

std::optional<Result<json>> view_command(Binding& b, const std::string& name, const json& args,
                                         const MainWindow& main_window) {
    // Handled apart from the others because overlays belong to the window and not to one view, so
    // there is no "id" to read.
    if (name == "engine_overlays") {
        auto holes = holes_of(args);
        if (!holes) return Result<json>(Error{holes.error()});
        const json* dim = field(args, "dim");
        if (dim == nullptr) return Result<json>(missing("dim"));
        if (!dim->is_boolean()) return Result<json>(invalid("dim"));
        const json* back = field(args, "returnFocus");
        // returnFocus may be left out or null, in which case no view gets the focus back; any
        // other type than text refuses the command before the overlays change.
        if (back != nullptr && !back->is_string()) return Result<json>(invalid("returnFocus"));
        std::optional<std::string> focus;
        if (back != nullptr) focus = back->get<std::string>();
        return null_or(engine_overlays(b, std::move(holes).value(), dim->get<bool>(), focus));
    }
    static const char* const kOnId[] = {
        "engine_focus",      "engine_stats",        "engine_control",        "engine_surface",
        "engine_files_save", "engine_files_cancel", "engine_session_options"};
    // The name is checked before "id" is read, so an unknown command gives none and not "missing
    // field `id`". A new command on a view has to be added both to this list and to on_id, or it
    // is answered as unknown.
    if (std::find(std::begin(kOnId), std::end(kOnId), name) == std::end(kOnId)) return std::nullopt;
    auto id = text_field(args, "id");
    if (!id) return Result<json>(Error{id.error()});
    return on_id(b, name, id.value(), args, main_window);
}

}  // namespace engine
