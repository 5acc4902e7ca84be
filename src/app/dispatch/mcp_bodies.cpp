// The agent commands: thin adapters from the pages to the agent manager.
#include "app/dispatch/mcp_bodies.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/dispatch/arg_text.h"
#include "mcp/sessions/page_readers.h"
#include "mcp/side/state.h"

namespace app::dispatch {
namespace {

using nlohmann::json;
using mcp::sessions::Agents;

constexpr const char* kUnsupported = "AI agents are not supported on this system yet";
// The most entries one call of mcp_journal asks for, whatever limit the page gives.
constexpr uint64_t kJournalMost = 200;

// The manager, or the command's refusal when the agent side did not start.
engine::Result<std::shared_ptr<Agents>> agents_of(const Call& call) {
    // Returned as a shared pointer, so the manager stays alive for as long as the command holds
    // it, also across a wait.
    auto agents = call.mcp().agents();
    if (!agents) return engine::Error{kUnsupported};
    return agents;
}

}  // namespace

Result mcp_status(Call& call) {
    const auto& state = call.mcp();
    const auto agents = state.agents();
    // A status of its own instead of the refusal the other commands give, so that the page can
    // still show a state when the agent side did not start.
    if (!agents) return mcp::unsupported_status();
    return mcp::with_channel(state, agents->status());
}

boost::asio::awaitable<Result> mcp_set_enabled(Call call) {
    auto agents = agents_of(call);
    if (!agents) co_return engine::Error{agents.error()};
    const bool on = call.args().flag("on");
    // The manager is switched before the channel starts or stops listening. The status is taken at
    // this point, and the channel's part is added only after the wait, so it describes the channel
    // as the switch left it.
    json status = agents.value()->set_enabled(on);
    if (on)
        co_await mcp::listen(call.mcp());
    else
        co_await mcp::stop_listening(call.mcp());
    co_return mcp::with_channel(call.mcp(), std::move(status));
}

Result mcp_set_access(Call& call) {
    auto agents = agents_of(call);
    // The manager is checked before the arguments are read, so without it the command is refused
    // whatever the page sent.
    if (!agents) return engine::Error{agents.error()};
    Args args = call.args();
    const std::string id = args.text("computerId");
    return agents.value()->set_access(id, args.flag("on"));
}

Result mcp_catalog(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    // The whole list is read before set_catalog runs, so one bad entry leaves the present
    // catalogue in place.
    auto list = mcp::sessions::read_catalog(call.args().array("computers"));
    if (!list) return call.bad_arg("computers", list.error());
    agents.value()->set_catalog(std::move(list).value());
    return json(nullptr);
}

Result mcp_revoke_client(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    Args args = call.args();
    const std::string name = args.text("name");
    return agents.value()->revoke(name, args.text("path"));
}

Result mcp_set_folders(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    Args args = call.args();
    std::vector<std::string> roots;
    // The roots are collected first, so one wrong element refuses the command before any folder
    // changes. An element 5 gives: invalid type: number, expected a string.
    for (const auto& r : args.array("uploadRoots")) {
        if (!r.is_string())
            return engine::Error{invalid_args(
                call.name(), "uploadRoots",
                fmt::format("invalid type: {}, expected a string", r.type_name()))};
        roots.push_back(r.get<std::string>());
    }
    // The given roots are handed over as the whole list, and an empty array passes an empty list.
    // The download folder may be absent.
    return agents.value()->set_folders(std::move(roots), args.opt_text("downloadDir"));
}

Result mcp_set_full_log(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    return agents.value()->set_full_log(call.args().flag("on"));
}

Result mcp_journal(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    const int64_t limit = call.args().integer("limit");
    // Refused before the cast: -1 as an unsigned number would be huge, and the minimum below would
    // turn it into 200 entries.
    if (limit < 0) return call.bad_arg("limit", "expected an unsigned integer");
    // A limit of 500 becomes 200, while 50 stays 50 and 0 asks for no entries.
    const auto n = std::min<uint64_t>(static_cast<uint64_t>(limit), kJournalMost);
    return json(agents.value()->journal.recent(static_cast<size_t>(n)));
}

Result mcp_answer_approval(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    Args args = call.args();
    const std::string id = args.text("id");
    // The word is turned into an answer before the manager is called, so an unknown one leaves the
    // approval untouched.
    const auto answer = mcp::sessions::answer_of(args.text("answer"));
    if (!answer)
        return call.bad_arg("answer", "unknown variant, expected one of `always`, `once`, `deny`");
    agents.value()->answer_approval(id, *answer);
    return json(nullptr);
}

Result mcp_open_result(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    Args args = call.args();
    // The request is read before the result, so if both are malformed the error names the request.
    // The manager hears of neither unless both are readable.
    const auto request = mcp::sessions::read_request(args.any("request"));
    if (!request) return call.bad_arg("request", request.error());
    const auto result = mcp::sessions::read_open_result(args.object("result"));
    if (!result) return call.bad_arg("result", result.error());
    agents.value()->open_result(request.value(), result.value());
    return json(nullptr);
}

Result mcp_take_control(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    const std::string session = call.args().text("session");
    // The atomic fetch_add gives the value from before the increment: at 7 this call passes 7 and
    // leaves 8, so two calls cannot take the same number.
    agents.value()->take_control_at(session, agents.value()->event_seq.fetch_add(1));
    return json(nullptr);
}

Result mcp_resume(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    // Unlike taking control, giving it back passes no sequence number.
    agents.value()->resume(call.args().text("session"));
    return json(nullptr);
}

}  // namespace app::dispatch
