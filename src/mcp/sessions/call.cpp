// The door of every tool call: agents off, the client's approval, then the tool by its name; and
// the closing of a session.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/sessions/agents.h"
#include "mcp/tools/result.h"

namespace mcp::sessions {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using tools::ErrorCode;

// Takes a tool call through its gates and on to the code that serves it. call() moves the work
// onto a strand, and dispatch() checks the master switch, then the client's approval, and only
// then looks at the tool name, so a refused client learns nothing about tools or arguments.
// approved() lets known clients through at once and otherwise registers a request, asks the UI and
// waits for answer_approval() to publish the answer. Refusals and bad arguments come back as JSON
// results.
constexpr const char* kOff =
    "AI agents are turned off in Halvane; ask the user to turn them on: Settings → AI agents "
    "(«Настройки → ИИ-агенты»)";
constexpr const char* kNotYet =
    "the user has not answered in Halvane yet; ask them to allow this client there, then call "
    "again";

}  // namespace

asio::awaitable<json> Agents::call(Caller caller, std::string tool, json args, CancelFlag cancel,
                                   Progress progress) {
    // The waits below are cancellable operations, which want a strand of their own.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // An Asio awaitable starts only when it is awaited or spawned, so dispatch() runs on the
    // strand from its first statement. The arguments are moved into its frame and live as long as
    // the call.
    auto body = dispatch(std::move(caller), std::move(tool), std::move(args), std::move(cancel),
                         std::move(progress));
    co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

asio::awaitable<json> Agents::dispatch(Caller caller, std::string tool, json args,
                                       CancelFlag cancel, Progress progress) {
    // The guard is a temporary of this condition and is gone before the first co_await.
    if (!policy.lock()->enabled) co_return tools::error(ErrorCode::Disabled, kOff);
    auto refusal = co_await approved(caller);
    if (refusal) co_return std::move(*refusal);

    if (tool == "list_computers") co_return co_await list_computers(caller);
    if (tool == "open_session") {
        auto parsed = tools::parse<tools::OpenArgs>(args);
        if (!parsed.args) co_return std::move(parsed.failed);
        co_return co_await open(std::move(*parsed.args), std::move(caller), std::move(progress));
    }
    if (tool == "act") {
        if (!run_act)
            co_return tools::error(ErrorCode::BadRequest, "act is not in this build yet");
        co_return co_await act(std::move(caller), std::move(args), std::move(cancel));
    }
    if (tool == "upload_files" || tool == "download_files") {
        if (!files_call)
            co_return tools::error(ErrorCode::BadRequest,
                                   fmt::format("{} is not in this build yet", tool));
        co_return co_await files_call(*this, std::move(caller), std::move(tool), std::move(args),
                                      std::move(progress));
    }
    // Runs to its end without suspending, unlike the other tools.
    if (tool == "close_session") co_return close_session(caller, args);
    co_return tools::error(ErrorCode::BadRequest, fmt::format("no tool {}", tool));
}

asio::awaitable<std::optional<json>> Agents::approved(const Caller& caller) {
    {
        auto p = policy.lock();
        for (const auto& c : p->clients)
            if (c.name == caller.name && c.path == caller.path) co_return std::nullopt;
    }
    // Matches only the connection on which the user answered "once"; the policy lock is already
    // released here.
    if (once.lock()->contains({caller.conn, caller.name, caller.path})) co_return std::nullopt;

    // Shared by this coroutine and the entry in `approvals`, so a late answer still has a channel
    // to publish to after the call has given up.
    auto reply = std::make_shared<Latest<Answer>>();
    const std::string id = fmt::format("a{}", next_id.fetch_add(1));
    // Registered before the UI is asked: an answer given from inside the hook would otherwise find
    // no entry and be dropped.
    approvals.lock()->emplace(id, Approval{reply, caller.name, caller.path, caller.conn});
    hooks->approve(id, caller.name, caller.version, caller.path);

    const auto answered = [reply] {
        const auto seen = reply->get();
        return seen.value.has_value() || seen.closed;
    };
    // The returned flag is not needed, because the channel is read again below; an answer that
    // lands right at the deadline still counts.
    co_await clock->wait(reply->changed, answered, clock->now() + kApprovalWait);
    // The request stays for the user after a timeout: a late answer grants the next call.
    const auto seen = reply->get();
    // No value means either that the 25 seconds ran out or that the channel was closed without an
    // answer.
    if (!seen.value) co_return tools::error(ErrorCode::NotApproved, kNotYet);
    // Once and Always both let this call go on; they differ only in what answer_approval() stored
    // for later calls.
    if (*seen.value == Answer::Deny)
        co_return tools::error(ErrorCode::NotApproved, "the user did not allow this client in Halvane");
    co_return std::nullopt;
}

json Agents::close_session(const Caller& caller, const json& args) {
    auto parsed = tools::parse<tools::SessionArg>(args);
    if (!parsed.args) return std::move(parsed.failed);
    const std::string& id = parsed.args->session;
    // A session of another client comes back as null here and gets the same no_session() answer as
    // an unknown id. The shared pointer keeps the object alive for the read of `owned` after
    // end().
    const auto session = session_of(caller, id);
    if (!session) return no_session(id);
    // Must come before end(), so that no call finds the session gone with no reason recorded.
    ended_because(id, "you closed it");
    end(session, true, "released");
    // An owned session answers "Closed." with closed true; otherwise the text is "Released: the
    // user's tab stays." with closed false.
    const bool opened = session->owned;
    return tools::result({tools::text_block(opened ? "Closed." : "Released: the user's tab stays.")},
                         json{{"closed", opened}}, false);
}

}  // namespace mcp::sessions
