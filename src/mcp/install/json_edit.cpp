// Our entry in a JSON configuration (Claude Desktop, Cursor).
#include <fmt/format.h>

#include "mcp/install/install.h"
#include "mcp/text.h"

namespace mcp::install {
namespace {

// A member given twice: the rewrite would silently keep one of them.
bool repeats_anywhere(const ParsedJson& parsed, const nlohmann::json& value) {
    if (parsed.repeats(value)) return true;
    if (value.is_structured())
        for (const auto& child : value)
            if (repeats_anywhere(parsed, child)) return true;
    return false;
}

}  // namespace

Outcome<std::string> json_after(const std::optional<std::string>& text, const std::string& path,
                                const nlohmann::json* with) {
    nlohmann::json doc = nlohmann::json::object();
    if (text) {
        auto parsed = parse_json(*text);
        if (!parsed || repeats_anywhere(*parsed, parsed->value))
            return Fault{fmt::format("{} is not JSON: edit it by hand", path)};
        doc = std::move(parsed->value);
    }
    if (!doc.is_object()) return Fault{"not a JSON object"};
    if (!doc.contains("mcpServers")) doc["mcpServers"] = nlohmann::json::object();
    auto& servers = doc["mcpServers"];
    if (!servers.is_object()) return Fault{"mcpServers is not an object"};
    if (with)
        servers[kServer] = *with;
    else
        servers.erase(kServer);
    // Objects are kept sorted by member name; texts outside ASCII stay as they are.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mcp::install
