#include "account/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace account::json_text {
namespace {

struct Frame {
    std::set<std::string> names;
    std::string last_key;
    bool is_map = false;
};

}  // namespace

std::optional<nlohmann::json> parse_strict(std::string_view text, std::string_view map_member) {
    using nlohmann::json;
    // One frame per open object; a key event belongs to the innermost one.
    std::vector<Frame> open;
    bool repeated = false;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: {
                Frame frame;
                frame.is_map =
                    !map_member.empty() && open.size() == 1 && open.back().last_key == map_member;
                open.push_back(std::move(frame));
                break;
            }
            case json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open.empty()) {
                    Frame& f = open.back();
                    f.last_key = parsed.get<std::string>();
                    if (!f.names.insert(f.last_key).second && !f.is_map) repeated = true;
                }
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
