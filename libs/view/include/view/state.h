#pragma once
// Translation of the engine's status reports for a viewer session (a code and the engine's
// Russian progress text) into the attempt progress objects the UI shows. Pure: no lock, no I/O;
// called on the engine thread inside the viewer status callback.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace state {

// What the binding remembers of one viewer session between reports.
struct StepMemory {
    bool connected = false;       // a Connected was already accepted
    bool password_given = false;  // the connect request carried a non-empty password
    bool by_pair = false;         // the connect request dialled a saved pair
    uint8_t pair_retries = 0;     // pair re-dials made so far
};

// The result of one translation.
struct Step {
    enum class Kind { Show, Connected, RetryPair, Ended, Nothing };
    Kind kind = Kind::Nothing;
    nlohmann::json progress;  // Show and Connected: {"state", "path", "detail"?}
    bool relay = false;       // Connected
    uint8_t retry = 0;        // RetryPair: 1 or 2
};

Step step(const StepMemory& memory, uint32_t code, std::string_view text, std::string_view view_id);

// The failure reason of a refusal (code 7): "agent_disabled", "auth", "timeout", "busy",
// "locked" or "rejected".
std::string reject_reason(std::string_view text);

// The confirmation code in an awaiting-host text: the digit groups after the last "сверки",
// joined by one space; empty when there are none.
std::string sas_of(std::string_view text);

}  // namespace state
