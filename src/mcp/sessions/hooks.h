#pragma once
// The agent manager's side effects on the UI. Implementations only emit: they run with session
// locks held and must never call back into the manager.
#include <cstdint>
#include <optional>
#include <string>

namespace mcp::sessions {

class Hooks {
  public:
    virtual ~Hooks() = default;
    // Open a tab to the computer for the client; answered through Agents::open_result.
    virtual void open(uint64_t request, const std::string& computer_id, const std::string& agent) = 0;
    // Close the session's tab.
    virtual void close(const std::string& session) = 0;
    // Ask the user about the client; answered through Agents::answer_approval.
    virtual void approve(const std::string& id, const std::string& name, const std::string& version,
                         const std::string& path) = 0;
    // The session's state for its banner: "active", "paused", "paused_by_host", "stopped", or an
    // end code such as "idle" or "released".
    virtual void session(const std::string& session, const std::optional<std::string>& agent,
                         const std::string& state, const std::optional<std::string>& action) = 0;
    // The policy changed.
    virtual void changed() = 0;
};

}  // namespace mcp::sessions
