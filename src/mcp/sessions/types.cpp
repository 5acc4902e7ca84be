// Readers of the UI's answers.
#include "mcp/sessions/types.h"

namespace mcp::sessions {

std::optional<Answer> answer_of(std::string_view text) {
    if (text == "always") return Answer::Always;
    if (text == "once") return Answer::Once;
    if (text == "deny") return Answer::Deny;
    return std::nullopt;
}

std::optional<OpenResult> OpenResult::from_json(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto outcome = v.find("outcome");
    if (outcome == v.end() || !outcome->is_string()) return std::nullopt;
    const std::string& o = outcome->get_ref<const std::string&>();
    OpenResult r;
    if (o == "waiting") return r;
    if (o == "session") {
        const auto session = v.find("session");
        const auto attached = v.find("attached");
        if (session == v.end() || !session->is_string() || attached == v.end() ||
            !attached->is_boolean())
            return std::nullopt;
        r.outcome = Outcome::Session;
        r.session = session->get<std::string>();
        r.attached = attached->get<bool>();
        return r;
    }
    if (o == "failed") {
        const auto code = v.find("code");
        if (code == v.end() || !code->is_string()) return std::nullopt;
        r.outcome = Outcome::Failed;
        r.code = code->get<std::string>();
        return r;
    }
    return std::nullopt;
}

}  // namespace mcp::sessions
