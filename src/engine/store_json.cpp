// Strict JSON reading and compact writing for the host's store files.
#include "engine/store_json.h"

#include "account/strict_json.h"

namespace engine::store_json {

std::optional<Json> parse(std::string_view text, std::string_view map_member) {
    return account::json_text::parse_strict(text, map_member);
}

std::string dump(const Ordered& value) {
    return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

bool string_member(const Json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace engine::store_json
