// The texts with which a failed tab open reaches the agent.
#include <fmt/format.h>

#include "mcp/sessions/agents.h"
#include "mcp/tools/result.h"

namespace mcp::sessions {

// Turns the code of a failed tab open into the tool error the agent receives, through one ladder
// of comparisons whose first match returns. Each branch pairs an ErrorCode for programs with a
// sentence for the agent, and most sentences carry the computer's name. Agents::open calls it once
// the UI's answer has the outcome Failed.
nlohmann::json failed(std::string_view code, std::string_view name) {
    using tools::ErrorCode;
    const auto error = [](ErrorCode c, std::string text) { return tools::error(c, text); };
    if (code == "busy") return error(ErrorCode::Busy, fmt::format("{} is busy with another session", name));
    if (code == "timeout") return error(ErrorCode::ConsentTimeout, "nobody accepted within 2 minutes");
    if (code == "offline") return error(ErrorCode::Offline, fmt::format("{} is not online", name));
    if (code == "rejected" || code == "declined")
        return error(ErrorCode::ConsentDenied, fmt::format("the person at {} declined", name));
    if (code == "not_found" || code == "pair_gone")
        return error(ErrorCode::NotFound, fmt::format("Halvane cannot find {} now", name));
    if (code == "auth_wrong" || code == "auth_required")
        return error(ErrorCode::BadRequest,
                     fmt::format("{} needs a password the user has not saved in Halvane; ask the "
                                 "user to connect once and save it",
                                 name));
    if (code == "signed_out") return error(ErrorCode::SignedOut, "the user is signed out of Halvane");
    if (code == "agent_disabled")
        return error(ErrorCode::AgentDisabled,
                     fmt::format("the person at {} does not let AI agents in", name));
    // An unlisted code still yields an error: "xyz" for Desk becomes Offline with "the connection
    // to Desk failed (xyz)", so the raw code stays visible.
    return error(ErrorCode::Offline, fmt::format("the connection to {} failed ({})", name, code));
}

}  // namespace mcp::sessions
