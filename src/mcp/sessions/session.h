#pragma once
// One agent session: one AI client driving one remote tab. Shared: the manager's map holds one
// reference, running calls and the event thread hold others while they work.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/native/async_lock.h"
#include "engine/native/locked.h"
#include "mcp/act/live.h"
#include "mcp/act/state.h"
#include "mcp/sessions/clock.h"
#include "view/notify.h"

namespace mcp::sessions {

struct AgentSession {
    AgentSession(std::string view, uint64_t serial, bool opened_for_agent, Instant now)
        : id(std::move(view)), last_call(now), born(serial), owned(opened_for_agent) {}

    const std::string id;  // the tab's view id
    std::string computer_id;
    std::string computer_name;
    std::string computer_os;
    std::string agent;       // the client's name as shown and sent to the host
    std::string owner_name;  // ownership: name and path
    std::string owner_path;
    ::engine::Locked<uint64_t> conn{uint64_t{0}};  // the owner's latest bridge connection
    act::Live live;
    ::engine::AsyncLocked<act::State> runner;  // one batch at a time, in order of arrival
    ::engine::Locked<Instant> last_call;
    ::engine::Locked<std::optional<std::string>> agent_state;  // the host's last "agent-state"
    attempt::Notify agent_state_changed;
    const uint64_t born;  // events numbered at or below it belong to an earlier session
    std::atomic<uint64_t> control_seq{0};  // the user's last take-over or resume
    const bool owned;  // the tab was opened for the agent
    std::atomic<bool> cli{false};
    std::atomic<bool> active{false};  // the host granted control
};

}  // namespace mcp::sessions
