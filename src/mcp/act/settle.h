#pragma once
// The wait after an action's input: until the host acknowledged it, then until the picture changed
// and came to rest, within the call's bounds. And the result of an inspect that found no element.
#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include "mcp/act/batch.h"
#include "mcp/act/runner.h"
#include "mcp/engine/agent_engine.h"
#include "mcp/sessions/clock.h"

namespace mcp::act {

enum class SettleOutcome : uint8_t {
    Gone = 0,           // the view is gone
    NotAcked = 1,       // no acknowledgement of the input from the host within ack_ms
    Unchanged = 2,      // acknowledged, no change within change_ms after that
    Settled = 3,        // it changed, then stayed still for quiet_ms
    StillChanging = 4,  // still changing at cap_ms
};

struct Settled {
    SettleOutcome outcome = SettleOutcome::Gone;
    uint64_t ms = 0;  // since the settle began
};

// `target`: the input number the host's acknowledgements must reach (compared across wrap-around).
// `mask`: pixels that change by themselves, ignored after the first comparison when `strict`.
// Never fails; the waits sleep the task on `clock`, 5 ms for the acknowledgement, then 10 ms.
boost::asio::awaitable<Settled> settle(engine::AgentEngine& engine, const std::string& view,
                                       sessions::Clock& clock, const Before& before,
                                       Timings timings, const engine::Gray& mask, uint32_t target);

// The first comparison's test: with `strict` any group of differing pixels, else only one bigger
// than a caret outside `mask`. A missing thumbnail, or one of another size, is a change.
bool looks_changed(const std::optional<engine::Gray>& a, const std::optional<engine::Gray>& b,
                   const engine::Gray& mask, bool strict);

// What an action's result says of a settle: {"changed", "still_changing", "settled_ms"}, or the
// failure when the view went or the host did not confirm the input (`not_acked` is its message).
std::variant<nlohmann::json, AgentError> settle_members(const Settled& settled,
                                                        std::string not_acked);

namespace inspect {
// The answer of an inspect whose tree holds no element: {"elements": [], "status": status} and the
// message as its one text block.
Done run_empty(const std::string& status, const std::string& message);
}  // namespace inspect

}  // namespace mcp::act
