// Viewer events on an agent session: every kind with any text is applied without a crash, a
// stopped session stays stopped, and a session only leaves through "session-ended".
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "mcp/sessions/agents.h"
#include "support/null_agent_hooks.h"
#include "support/scripted_agent_engine.h"

namespace {

// An event's first byte modulo 13 picks the entry, so adding or reordering kinds changes what
// existing inputs do.
constexpr std::string_view kKinds[] = {"size",       "tree",       "front",       "field",
                                       "field-done", "clipboard",  "layout-now",  "layout-done",
                                       "local-input", "agent-state", "transfer",  "session-ended",
                                       "other"};

testsupport::ScriptedAgentEngine& scripted() {
    static const auto made = std::make_shared<testsupport::ScriptedAgentEngine>();
    return *made;
}

mcp::sessions::Agents& agents() {
    static const auto made = [] {
        const auto dir = std::filesystem::temp_directory_path() / "halvane-agent-events-fuzz";
        // The engine's pointer has an empty deleter because scripted() owns it. Calling scripted()
        // here also completes its static first, so it is destroyed after the agents.
        return mcp::sessions::Agents::create(
            {dir / "mcp", dir / "home", dir / "logs", dir / "Downloads", "1",
             std::shared_ptr<testsupport::ScriptedAgentEngine>(&scripted(), [](auto*) {}),
             std::make_shared<testsupport::NullAgentHooks>(),
             std::make_shared<mcp::sessions::ManualClock>(), {}, {}, {}, {}});
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto& a = agents();
    // The first byte serves twice: 0x80 sets this flag and, as 128 % 13 = 11, also picks
    // "session-ended" for the first event. The session takes its sequence number before its events
    // take theirs.
    auto session = std::make_shared<mcp::sessions::AgentSession>("v", a.event_seq.fetch_add(1),
                                                                 (data[0] & 0x80) != 0, a.clock->now());
    session->active.store(true);
    a.sessions.lock()->insert_or_assign("v", session);
    // Events separated by NUL bytes; each starts with its kind's byte.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        const std::string_view one = rest.substr(0, end);
        // The npos case needs its own branch: npos + 1 wraps to 0, so rest would never shrink and
        // the loop would not end.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (one.empty()) continue;
        // The cast keeps bytes above 0x7F from going negative where char is signed, which would
        // pick another kind.
        const auto kind = kKinds[static_cast<uint8_t>(one[0]) % std::size(kKinds)];
        const bool was_stopped = session->live.stopped.load();
        const bool was_current = a.is_current(session);
        a.apply_event("v", std::string(kind), std::string(one.substr(1)), a.event_seq.fetch_add(1));
        if (was_stopped && !session->live.stopped.load()) std::abort();
        // Only a session that was current before the event is held to this, so events after
        // "session-ended" do not abort.
        if (was_current && kind != "session-ended" && !a.is_current(session)) std::abort();
        (void)session->live.check(a.clock->now());
    }
    // The agents and the engine outlive this input, so sessions and recorded calls are dropped
    // before the next one; event_seq keeps counting.
    a.sessions.lock()->clear();
    a.ended.lock()->clear();
    scripted().take_calls();
    return 0;
}
