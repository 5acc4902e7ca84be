/*
 * Builds the JSON of tool results from the inside out: content blocks first, then the object that
 * wraps them, with error combining both for a failed call.
 */
#include "mcp/tools/result.h"

#include "base/base64.h"

namespace mcp::tools {

// The code's value is the index into kErrorCodeNames, so enum and table must keep the same order
// and length.
std::string_view name(ErrorCode code) { return kErrorCodeNames[static_cast<std::size_t>(code)]; }

nlohmann::json text_block(std::string text) {
    return nlohmann::json::object({{"text", std::move(text)}, {"type", "text"}});
}

nlohmann::json image_block(std::span<const uint8_t> bytes, std::string_view mime_type) {
    return nlohmann::json::object({{"data", base::to_base64(bytes)}, {"mimeType", mime_type}, {"type", "image"}});
}

nlohmann::json result(nlohmann::json::array_t content, nlohmann::json structured, bool is_error) {
    nlohmann::json out = nlohmann::json::object();
    out["content"] = std::move(content);
    out["isError"] = is_error;
    out["structuredContent"] = std::move(structured);
    return out;
}

nlohmann::json error(ErrorCode code, std::string_view message) {
    const std::string code_name(name(code));
    nlohmann::json::array_t content;
    // The code goes out twice: as a prefix of the text, "bad_request: " for BadRequest, and alone
    // under "error" in the structured part.
    content.push_back(text_block(code_name + ": " + std::string(message)));
    return result(std::move(content),
                  nlohmann::json::object({{"error", code_name}, {"message", message}}), true);
}

}  // namespace mcp::tools
