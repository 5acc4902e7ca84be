/*
 * Polls the last clipboard word of a view until it matches the expected one, reports failure or
 * runs out of time.
 */
#include "mcp/engine/landed.h"

#include <chrono>
#include <optional>

namespace mcp::engine {
namespace {

using namespace std::chrono_literals;
constexpr auto kStep = 10ms;
constexpr auto kAskEvery = 250ms;

}  // namespace

boost::asio::awaitable<bool> landed(AgentEngine& engine, const std::string& view,
                                    std::string text, sessions::Duration limit,
                                    sessions::Clock& clock) {
    const auto start = clock.now();
    const std::string failed = text + " failed";
    std::optional<sessions::Instant> idle, asked;
    for (;;) {
        const auto said = engine.clip_said(view);
        if (said == text) co_return true;
        if (said == failed) co_return false;
        // Set once and never cleared. If the transfer goes idle at 30 ms, the first question goes
        // out at about 280 ms and the next 250 ms after that.
        if (!idle && !engine.clip_pending(view)) idle = clock.now();
        if (idle && clock.now() - asked.value_or(*idle) >= kAskEvery) {
            engine.control(view, "clip?", "");
            asked = clock.now();
        }
        // Tested after the word, so an answer that is there in the last round still counts.
        if (clock.now() - start >= limit) co_return false;
        co_await clock.sleep(kStep);
    }
}

}  // namespace mcp::engine
