/*
 * Turns a call's JSON arguments into one of five typed records, or into a ready bad_request
 * result. A Shape per record lists its keys, the members they fill and the texts used in faults;
 * parse picks the object or the array reader by the JSON type and hands it that list. A new record
 * needs both a Shape and an instantiation at the end.
 */
#include "mcp/tools/args.h"

#include <tuple>

#include "mcp/tools/fields.h"
#include "mcp/tools/result.h"

namespace mcp::tools {
namespace {

template <class R>
struct Shape;

template <>
struct Shape<OpenArgs> {
    static constexpr std::string_view name = "struct OpenArgs";
    static constexpr std::string_view expecting = "struct OpenArgs with 2 elements";
    static constexpr auto fields() {
        return std::tuple{req("computer", &OpenArgs::computer), def("relay", &OpenArgs::relay)};
    }
};
template <>
struct Shape<ActArgs> {
    static constexpr std::string_view name = "struct ActArgs";
    static constexpr std::string_view expecting = "struct ActArgs with 3 elements";
    // The tuple's order gives the array positions: 0 is session, 1 actions, 2 screenshot. Its
    // length must agree with the count in expecting, here 3.
    static constexpr auto fields() {
        return std::tuple{req("session", &ActArgs::session), req("actions", &ActArgs::actions),
                          def("screenshot", &ActArgs::screenshot)};
    }
};
template <>
struct Shape<SessionArg> {
    static constexpr std::string_view name = "struct SessionArg";
    static constexpr std::string_view expecting = "struct SessionArg with 1 element";
    static constexpr auto fields() { return std::tuple{req("session", &SessionArg::session)}; }
};
template <>
struct Shape<UploadArgs> {
    static constexpr std::string_view name = "struct UploadArgs";
    static constexpr std::string_view expecting = "struct UploadArgs with 5 elements";
    static constexpr auto fields() {
        return std::tuple{req("session", &UploadArgs::session), opt("paths", &UploadArgs::paths),
                          opt("drop_at", &UploadArgs::drop_at), opt("transfer", &UploadArgs::transfer),
                          def("cancel", &UploadArgs::cancel)};
    }
};
template <>
struct Shape<DownloadArgs> {
    static constexpr std::string_view name = "struct DownloadArgs";
    static constexpr std::string_view expecting = "struct DownloadArgs with 4 elements";
    static constexpr auto fields() {
        return std::tuple{req("session", &DownloadArgs::session), opt("to", &DownloadArgs::to),
                          opt("transfer", &DownloadArgs::transfer), def("cancel", &DownloadArgs::cancel)};
    }
};

}  // namespace

template <class R>
Parsed<R> parse(const nlohmann::json& arguments) {
    // Puts the member defaults in place before a reader runs, such as relay = false and
    // ShotMode::Auto.
    R record{};
    Fault fault;
    if (arguments.is_object()) {
        fault = read_fields(arguments, record, Shape<R>::fields(), Ctx::Args);
    } else if (arguments.is_array()) {
        fault = read_positions(arguments, 0, record, Shape<R>::fields(), Ctx::Args, Shape<R>::expecting);
    } else {
        // Null lands here too: it is a fault, not an empty object.
        fault = invalid_type(arguments, Shape<R>::name);
    }
    // A fault drops the whole record, even when some of its fields were already filled.
    if (fault) return {std::nullopt, error(ErrorCode::BadRequest, *fault)};
    return {std::move(record), nullptr};
}

// The body of parse is visible only in this source file, so callers elsewhere can link only
// against the records instantiated here.
template Parsed<OpenArgs> parse<OpenArgs>(const nlohmann::json&);
template Parsed<ActArgs> parse<ActArgs>(const nlohmann::json&);
template Parsed<SessionArg> parse<SessionArg>(const nlohmann::json&);
template Parsed<UploadArgs> parse<UploadArgs>(const nlohmann::json&);
template Parsed<DownloadArgs> parse<DownloadArgs>(const nlohmann::json&);

}  // namespace mcp::tools
