// The file tools' door on an open agent session.
#include "mcp/sessions/files_call.h"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "mcp/files/calls.h"
#include "mcp/paths.h"
#include "mcp/tools/result.h"

namespace mcp::sessions {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// Runs one file tool call on an open agent session, from finding the session to writing its
// journal entry. files_call checks the session, copies the screen facts under the runner lock,
// then awaits body, which parses the arguments and starts the upload or download. When the caller
// gave a progress callback, with_progress races that body against ticks, an endless loop that
// reports the view's active transfer. The Clock and Transfers references are held across
// suspensions, so both must outlive the call.
asio::awaitable<void> ticks(Clock& clock, const files::Transfers& table, std::string view,
                            Progress progress) {
    for (;;) {
        // With no active transfer the round is silent but the loop goes on, so one that starts
        // after the first tick is reported at the next. A total of 0 means unknown and is passed
        // as nullopt.
        if (const auto t = table.active(view))
            progress(t->got, t->total ? std::optional<uint64_t>(t->total) : std::nullopt,
                     fmt::format("transfer {}", t->id));
        co_await clock.sleep(kFilesProgressEvery);
    }
}

std::string result_word(const json& result) {
    const auto sc = result.find("structuredContent");
    if (sc != result.end() && sc->is_object()) {
        const auto state = sc->find("state");
        if (state != sc->end() && state->is_string()) return state->get<std::string>();
    }
    return "error";
}

// Prefers the live screen size, which may have changed since the last screenshot. Without one it
// falls back to the host size stored with that screenshot, and with neither it leaves width and
// height at their defaults.
files::ShotFacts shot_facts(const act::State& state, const act::Live& live) {
    files::ShotFacts facts;
    facts.shot = state.shot_geometry;
    if (const auto size = live.size.get()) {
        facts.width = size->first;
        facts.height = size->second;
    } else if (state.shot_geometry) {
        facts.width = state.shot_geometry->host_width;
        facts.height = state.shot_geometry->host_height;
    }
    return facts;
}

asio::awaitable<json> body(Agents& agents, const std::string& tool, const std::string& view,
                           files::FilesCtx ctx, files::ShotFacts facts, const json& args) {
    if (tool == "upload_files") {
        auto parsed = tools::parse<tools::UploadArgs>(args);
        if (!parsed.args) co_return std::move(parsed.failed);
        co_return co_await files::upload(*agents.engine, view, std::move(ctx), facts,
                                         std::move(*parsed.args), *agents.clock);
    }
    auto parsed = tools::parse<tools::DownloadArgs>(args);
    if (!parsed.args) co_return std::move(parsed.failed);
    co_return co_await files::download(*agents.engine, view, std::move(ctx),
                                       std::move(*parsed.args), *agents.clock);
}

}  // namespace

asio::awaitable<json> with_progress(Clock& clock, const files::Transfers& table, std::string view,
                                    Progress progress, asio::awaitable<json> body) {
    using namespace asio::experimental::awaitable_operators;
    auto ticking = ticks(clock, table, std::move(view), std::move(progress));
    auto both = std::move(body) || std::move(ticking);
    auto first = co_await std::move(both);
    // ticks has no normal return, so the body is the side that completes and alternative 0 holds
    // its result. Its completion cancels the ticking.
    co_return std::get<0>(std::move(first));
}

asio::awaitable<json> files_call(Agents& agents, Caller caller, std::string tool, json args,
                                 Progress progress) {
    // Arguments that are no object, or a session that is missing or no string, give an empty id,
    // which takes the same no_session path as an unknown one.
    const auto given = args.is_object() ? args.find("session") : args.end();
    const std::string id = args.is_object() && given != args.end() && given->is_string()
                               ? given->get<std::string>()
                               : std::string();
    const auto session = agents.session_of(caller, id);
    if (!session) co_return agents.no_session(id);
    if (auto refused = session->live.check(agents.clock->now()))
        co_return tools::error(refused->code, refused->message);
    *session->last_call.lock() = agents.clock->now();
    files::FilesCtx ctx = agents.files_ctx(*session, caller);
    files::ShotFacts facts;
    {
        // The facts are copied and the lock is released before the transfer starts, so a long
        // transfer does not hold up the session's other actions.
        auto state = co_await session->runner.lock();
        facts = shot_facts(*state, session->live);
    }

    // body takes args by reference, so args must stay whole in this frame until run has finished;
    // the journal entry reads it afterwards too.
    auto run = body(agents, tool, id, std::move(ctx), facts, args);
    json result;
    if (progress) {
        auto reported = with_progress(*agents.clock, *agents.transfers, id, std::move(progress),
                                      std::move(run));
        result = co_await std::move(reported);
    } else {
        result = co_await std::move(run);
    }

    *session->last_call.lock() = agents.clock->now();
    journal::Entry e;
    e.t = paths::stamp_now();
    e.client = session->agent;
    e.computer = session->computer_name;
    e.session = session->id;
    e.action = tool;
    e.args = args;
    e.result = result_word(result);
    agents.journal.record(e);
    co_return result;
}

}  // namespace mcp::sessions
