#include "account/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace account::json_text {

std::optional<nlohmann::json> parse_strict(std::string_view text) {
    using nlohmann::json;
    // One set of member names per open object; a key event belongs to the innermost one.
    std::vector<std::set<std::string>> open;
    bool repeated = false;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default:
                break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

}  // namespace account::json_text
