/*
 * Turns a service's error body into a typed problem and then into the Failure that callers handle.
 * The status is judged before the body is read, and a body that doesn't read as a problem falls
 * back to a code chosen from the status.
 */
#include "account/problem.h"

#include <cstdint>

#include "account/strict_json.h"

namespace account::api {
namespace {

using nlohmann::json;

// An optional member: absent and null are none; false when present with another type.
template <typename T, typename Check>
bool optional_member(const json& object, const char* name, Check check, std::optional<T>& out) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    // The check runs before the conversion, so out keeps its old value when the type is wrong.
    if (!check(*it)) return false;
    out = it->template get<T>();
    return true;
}

bool fits_int64(const json& v) {
    // Zero and positive integers parse as unsigned, so they need the upper bound:
    // 9223372036854775807 passes and 9223372036854775808 is refused.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX);
    return v.is_number_integer();
}

}  // namespace

std::optional<Problem> read_problem(std::string_view body) {
    const auto value = json_text::parse_strict(body);
    if (!value || !value->is_object()) return std::nullopt;
    const auto type = value->find("type");
    if (type == value->end() || !type->is_string()) return std::nullopt;
    Problem problem{type->get<std::string>(), {}, {}, {}};
    // nlohmann reads 1.0 and 1e3 as floating point, so integer members exclude them here.
    const bool ok =
        optional_member(*value, "retry_after", [](const json& v) { return v.is_number_unsigned(); },
                        problem.retry_after) &&
        optional_member(*value, "current_version", fits_int64,
                        problem.current_version) &&
        optional_member(*value, "device", [](const json& v) { return v.is_string(); }, problem.device);
    // One optional member of the wrong type voids the whole problem, even when its type text is
    // good.
    if (!ok) return std::nullopt;
    return problem;
}

Failure problem(long status, std::string_view body) {
    // A 5xx body is never parsed, so a problem it carries cannot replace the network failure.
    if (status >= 500 && status <= 599) return Failure(failure::kNetwork);
    auto read = read_problem(body);
    if (!read) return Failure(status == 404 ? failure::kUnsupported : failure::kNetwork);
    Failure out(std::move(read->type));
    out.retry_after = read->retry_after;
    out.version = read->current_version;
    out.device = std::move(read->device);
    return out;
}

}  // namespace account::api
