// Waiting for the remote screen to react to the input and come to rest.
#include "mcp/act/settle.h"

#include <chrono>

#include "mcp/act/compare.h"
#include "mcp/tools/result.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using std::chrono::milliseconds;


// Whole milliseconds, rounded down. A clock that stepped back gives 0, since the cast of a
// negative number would look like an enormous wait and end it at once.
uint64_t ms_since(sessions::Clock& clock, sessions::Instant from) {
    const auto d = std::chrono::duration_cast<milliseconds>(clock.now() - from).count();
    return d < 0 ? 0 : static_cast<uint64_t>(d);
}

}  // namespace

// A missing picture on either side counts as a change, because nothing proves the screen stayed
// the same. Strict ignores the mask and looks for groups of changed pixels, so movement in noisy
// areas counts too; a comparison that groups cannot make is again a change.
bool looks_changed(const std::optional<engine::Gray>& a, const std::optional<engine::Gray>& b,
                   const engine::Gray& mask, bool strict) {
    if (!a || !b) return true;
    if (!strict) return moved(*a, *b, mask);
    const auto found = groups(*a, *b, engine::Gray{});
    return !found || !found->empty();
}

// Waits in three stages: for the host to acknowledge the input up to target, for a picture that
// differs from before, and for quiet_ms without a further change. The references passed in must
// stay valid until the coroutine ends.
asio::awaitable<Settled> settle(engine::AgentEngine& engine, const std::string& view,
                                sessions::Clock& clock, const Before& before, Timings timings,
                                const engine::Gray& mask, uint32_t target) {
    const auto start = clock.now();
    const auto settled = [&](SettleOutcome o) { return Settled{o, ms_since(clock, start)}; };

    for (;;) {
        // Example for the test below: acked 5 and target 7 give -2, so it waits; acked 2 and
        // target 4294967294 give 4, so the input has arrived although the counter wrapped.
        const auto acked = engine.input_acked(view);
        if (!acked) co_return Settled{SettleOutcome::Gone, 0};
        // Unsigned subtraction, read as signed: the counters may wrap between the two.
        if (static_cast<int32_t>(*acked - target) >= 0) break;
        if (ms_since(clock, start) >= timings.ack_ms) co_return settled(SettleOutcome::NotAcked);
        co_await clock.sleep(5ms);
    }

    // change_ms runs from here, so a slow acknowledgement does not use up the time for the
    // reaction.
    const auto acked_at = clock.now();
    // Starting from the number in before means a picture that came during the wait for the
    // acknowledgement is still examined.
    uint64_t current = before.seq;
    std::optional<engine::Gray> last;
    sessions::Instant changed_at{};
    for (;;) {
        const auto seq = engine.picture_seq(view);
        if (seq && *seq != current) {
            // Moved on even if the picture turns out to look the same, so one picture is not
            // compared again on the next round.
            current = *seq;
            auto now = engine.thumb(view, kThumbSide);
            if (looks_changed(before.thumb, now, mask, timings.strict)) {
                last = std::move(now);
                changed_at = clock.now();
                break;
            }
        }
        if (ms_since(clock, acked_at) >= timings.change_ms)
            co_return settled(SettleOutcome::Unchanged);
        co_await clock.sleep(10ms);
    }

    for (;;) {
        co_await clock.sleep(10ms);
        const auto seq = engine.picture_seq(view);
        if (seq && *seq != current) {
            current = *seq;
            auto now = engine.thumb(view, kThumbSide);
            // Compared with the last picture that counted as a change, not with the one just
            // before. A slow drift therefore adds up until it counts. The mask applies here even
            // when timings ask for strict.
            if (looks_changed(last, now, mask, false)) {
                last = std::move(now);
                changed_at = clock.now();
            }
        }
        // Tested before the cap, so a screen that has been quiet long enough is reported as
        // settled even when the total time is up as well.
        if (ms_since(clock, changed_at) >= timings.quiet_ms)
            co_return settled(SettleOutcome::Settled);
        if (ms_since(clock, start) >= timings.cap_ms)
            co_return settled(SettleOutcome::StillChanging);
    }
}

// Turns an outcome into the members of the action's result. Unchanged is a normal result, not an
// error; a lost session or a missing acknowledgement is a failure. The caller supplies the wording
// for the latter.
std::variant<nlohmann::json, AgentError> settle_members(const Settled& settled,
                                                        std::string not_acked) {
    nlohmann::json out = nlohmann::json::object();
    switch (settled.outcome) {
        case SettleOutcome::Gone:
            return AgentError{tools::ErrorCode::SessionClosed, "the session is over"};
        case SettleOutcome::NotAcked:
            return AgentError{tools::ErrorCode::HostNotResponding, std::move(not_acked)};
        case SettleOutcome::Unchanged: out["changed"] = false; break;
        case SettleOutcome::Settled: out["changed"] = true; break;
        case SettleOutcome::StillChanging:
            out["changed"] = true;
            out["still_changing"] = true;
            break;
    }
    out["settled_ms"] = settled.ms;
    return out;
}

namespace inspect {

// A successful result with an empty element list: the status lets the agent's code tell the cases
// apart, and the message says what to do instead.
Done run_empty(const std::string& status, const std::string& message) {
    Done done;
    done.object = nlohmann::json{{"elements", nlohmann::json::array()}, {"status", status}};
    done.blocks.push_back(tools::text_block(message));
    return done;
}

}  // namespace inspect
}  // namespace mcp::act
