// "act": one batch of actions on a session, run under the session's action lock, journaled one
// entry per action, and the banner told what the agent did last.
#include <fmt/format.h>

#include "mcp/paths.h"
#include "mcp/sessions/agents.h"

namespace mcp::sessions {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

std::optional<std::string> summary_of(const tools::Action& action) {
    return std::visit(
        [](const auto& body) -> std::optional<std::string> {
            // Decided at compile time for each action type, so a type without the field still
            // compiles and gives nothing.
            if constexpr (requires { body.action_summary; })
                return body.action_summary;
            else
                return std::nullopt;
        },
        action.body);
}

// Returns a reference into `v`, so `v` must outlive it. The shared static null stands in for a
// missing element, which lets lookups be chained without checks.
const json& at_or_null(const json& v, size_t i) {
    static const json null;
    return v.is_array() && i < v.size() ? v[i] : null;
}

const json& member_or_null(const json& v, const char* key) {
    static const json null;
    if (!v.is_object()) return null;
    const auto it = v.find(key);
    return it == v.end() ? null : *it;
}

}  // namespace

// Answers with the parse failure or a no-session result before touching anything. Otherwise the
// batch waits its turn on the session, and journaling and the banner update follow once the lock
// is released. The last-call time is stamped both before and after, so it also covers a long wait
// or run.
asio::awaitable<json> Agents::act(Caller caller, json args, CancelFlag cancel) {
    auto parsed = tools::parse<tools::ActArgs>(args);
    if (!parsed.args) co_return std::move(parsed.failed);
    const std::string id = parsed.args->session;
    const auto session = session_of(caller, id);
    if (!session) co_return no_session(id);
    *session->last_call.lock() = clock->now();
    files::FilesCtx files = files_ctx(*session, caller);
    // Taken before the lock, so time spent waiting behind another batch counts in the fallback
    // duration in the journal.
    const Instant start = clock->now();

    json result;
    {
        auto state = co_await session->runner.lock();
        // Read after the lock is won, so a clipboard change made while this batch waited still
        // applies to it.
        state->clipboard_on = !session->live.clipboard_off.load();
        act::Runner runner{*engine, id, session->live, *state, std::move(cancel), std::move(files),
                           act::Timings{}, *clock};
        auto batch = run_act(runner, *parsed.args);
        result = co_await std::move(batch);
    }
    *session->last_call.lock() = clock->now();
    journal_batch(*session, args, *parsed.args, result, start);

    if (session->live.stopped.load()) {
        ended_because(id, "the person at the remote computer stopped you");
        end(session, false, "stopped");
    } else if (session->live.pause.get().free_at(clock->now())) {
        // Searches from the last action backwards for the first summary present: for "open file",
        // none, none the banner gets "open file". While the session is paused neither branch runs
        // and the banner is not updated here.
        std::optional<std::string> summary;
        for (auto it = parsed.args->actions.rbegin(); it != parsed.args->actions.rend() && !summary;
             ++it)
            summary = summary_of(*it);
        hooks->session(id, session->agent, "active", summary);
    }
    co_return result;
}

// Matches the parsed action, its raw arguments and its result by index. The parsed list sets the
// number of entries, so an action without a result still gets one, as "not run".
void Agents::journal_batch(const AgentSession& session, const json& args,
                           const tools::ActArgs& parsed, const json& result, Instant start) {
    // Read once, so a policy change midway cannot leave one batch masked in two ways.
    const bool full_log = policy.lock()->full_log;
    // The array form holds the fields in record order: session, actions, screenshot.
    const json& given = args.is_array() ? at_or_null(args, 1) : member_or_null(args, "actions");
    const json& results = member_or_null(member_or_null(result, "structuredContent"), "results");
    // Measured once for the whole batch: if it took 900 ms, each entry without a usable time of
    // its own records 900.
    const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(
        clock->now() - start);
    for (size_t i = 0; i < parsed.actions.size(); ++i) {
        const tools::Action& action = parsed.actions[i];
        const std::string name(tools::name(action.kind));
        const json& r = at_or_null(results, i);
        const json& code = member_or_null(r, "code");
        const json& ok = member_or_null(r, "ok");
        const json& settled = member_or_null(r, "settled_ms");
        journal::Entry e;
        e.t = paths::stamp_now();
        e.client = session.agent;
        e.computer = session.computer_name;
        e.session = session.id;
        e.action = name;
        e.summary = summary_of(action);
        e.args = journal::mask(name, at_or_null(given, i), full_log);
        // A text code wins over "ok". Without one, only a true "ok" counts as success; a false or
        // missing one gives "not run".
        e.result = code.is_string() ? code.get<std::string>()
                   : ok.is_boolean() && ok.get<bool>() ? "ok"
                                                      : "not run";
        // Signed values are accepted only from zero up, because converting -5 to unsigned would
        // wrap to a huge number. A negative, fractional or missing time falls back to the batch
        // time.
        const bool whole = settled.is_number_unsigned() ||
                           (settled.is_number_integer() && settled.get<int64_t>() >= 0);
        e.ms = whole ? settled.get<uint64_t>() : static_cast<uint64_t>(since_start.count());
        journal.record(e);
    }
}

}  // namespace mcp::sessions
