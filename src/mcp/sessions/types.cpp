// Readers of the UI's answers.
#include "mcp/sessions/types.h"

#include "mcp/sessions/page_readers.h"

namespace mcp::sessions {

// The match is exact and case-sensitive, so "Always" gives nothing.
std::optional<Answer> answer_of(std::string_view text) {
    if (text == "always") return Answer::Always;
    if (text == "once") return Answer::Once;
    if (text == "deny") return Answer::Deny;
    return std::nullopt;
}

// Shares its rules with read_open_result but drops the error text, so a caller that must report
// the reason needs that reader instead.
std::optional<OpenResult> OpenResult::from_json(const nlohmann::json& v) {
    auto read = read_open_result(v);
    if (!read) return std::nullopt;
    return std::move(read).value();
}

}  // namespace mcp::sessions
