#pragma once
// The fixed catalogue of the six tools that AI clients see: names, titles, descriptions, input schemas
// and behaviour hints. It only advertises; calls are checked by the argument and action readers.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp::tools {

// The catalogue as a JSON array, the same value on every call.
nlohmann::json list();

// One tool object: name, title, description, and the input schema {"properties": properties,
// "required": required, "type": "object"}; annotations are taken as they are.
nlohmann::json tool(std::string_view name, std::string_view title, std::string_view description,
                    nlohmann::json properties, const std::vector<std::string>& required,
                    nlohmann::json annotations);

// A new point schema: an array of exactly two integers, each at least 0.
nlohmann::json point();

}  // namespace mcp::tools
