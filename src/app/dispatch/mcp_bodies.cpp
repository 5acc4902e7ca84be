// The agent commands: thin adapters from the pages to the agent manager.
#include "app/dispatch/mcp_bodies.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/dispatch/arg_text.h"
#include "mcp/side/state.h"

namespace app::dispatch {
namespace {

using nlohmann::json;
using mcp::sessions::Agents;

constexpr const char* kUnsupported = "AI agents are not supported on this system yet";
constexpr uint64_t kJournalMost = 200;

// The manager, or the command's refusal when the agent side did not start.
engine::Result<std::shared_ptr<Agents>> agents_of(const Call& call) {
    auto agents = call.mcp().agents();
    if (!agents) return engine::Error{kUnsupported};
    return agents;
}

// A member of `value` that must be a text; the reader's error otherwise.
std::optional<std::string> text_member(const json& value, const char* key, std::string& out) {
    const auto it = value.find(key);
    if (it == value.end()) return fmt::format("missing field `{}`", key);
    if (!it->is_string()) return fmt::format("invalid type: {}, expected a string for `{}`", it->type_name(), key);
    out = it->get<std::string>();
    return std::nullopt;
}

// The UI's outcome of a tab open, or the reader's error.
std::variant<mcp::sessions::OpenResult, std::string> open_result_of(const json& value) {
    using mcp::sessions::OpenResult;
    if (!value.is_object()) return std::string("invalid type: expected an object");
    std::string outcome;
    if (auto e = text_member(value, "outcome", outcome)) return *e;
    if (outcome != "session" && outcome != "waiting" && outcome != "failed")
        return fmt::format("unknown variant `{}`, expected one of `session`, `waiting`, `failed`",
                           outcome);
    if (outcome == "session") {
        std::string session;
        if (auto e = text_member(value, "session", session)) return *e;
        const auto attached = value.find("attached");
        if (attached == value.end()) return std::string("missing field `attached`");
        if (!attached->is_boolean())
            return fmt::format("invalid type: {}, expected a boolean for `attached`",
                               attached->type_name());
    } else if (outcome == "failed") {
        std::string code;
        if (auto e = text_member(value, "code", code)) return *e;
    }
    return *OpenResult::from_json(value);
}

}  // namespace

Result mcp_status(Call& call) {
    const auto& state = call.mcp();
    const auto agents = state.agents();
    if (!agents) return mcp::unsupported_status();
    return mcp::with_channel(state, agents->status());
}

boost::asio::awaitable<Result> mcp_set_enabled(Call call) {
    auto agents = agents_of(call);
    if (!agents) co_return engine::Error{agents.error()};
    const bool on = call.args().flag("on");
    json status = agents.value()->set_enabled(on);
    if (on)
        co_await mcp::listen(call.mcp());
    else
        co_await mcp::stop_listening(call.mcp());
    co_return mcp::with_channel(call.mcp(), std::move(status));
}

Result mcp_set_access(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    Args args = call.args();
    const std::string id = args.text("computerId");
    return agents.value()->set_access(id, args.flag("on"));
}

Result mcp_catalog(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    const json& computers = call.args().array("computers");
    std::vector<mcp::sessions::CatalogEntry> list;
    for (const auto& element : computers) {
        if (!element.is_object())
            return engine::Error{invalid_args(call.name(), "computers",
                                              "invalid type: expected an object for a computer")};
        mcp::sessions::CatalogEntry e;
        for (auto [key, out] : {std::pair{"id", &e.id}, {"name", &e.name}, {"os", &e.os}})
            if (auto fault = text_member(element, key, *out))
                return engine::Error{invalid_args(call.name(), "computers", *fault)};
        list.push_back(std::move(e));
    }
    agents.value()->set_catalog(std::move(list));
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
    for (const auto& r : args.array("uploadRoots")) {
        if (!r.is_string())
            return engine::Error{invalid_args(
                call.name(), "uploadRoots",
                fmt::format("invalid type: {}, expected a string", r.type_name()))};
        roots.push_back(r.get<std::string>());
    }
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
    if (limit < 0) return call.bad_arg("limit", "expected an unsigned integer");
    const auto n = std::min<uint64_t>(static_cast<uint64_t>(limit), kJournalMost);
    return json(agents.value()->journal.recent(static_cast<size_t>(n)));
}

Result mcp_answer_approval(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    Args args = call.args();
    const std::string id = args.text("id");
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
    const int64_t request = args.integer("request");
    if (request < 0) return call.bad_arg("request", "expected an unsigned integer");
    auto result = open_result_of(args.object("result"));
    if (auto* fault = std::get_if<std::string>(&result)) return call.bad_arg("result", *fault);
    agents.value()->open_result(static_cast<uint64_t>(request),
                                std::get<mcp::sessions::OpenResult>(result));
    return json(nullptr);
}

Result mcp_take_control(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    const std::string session = call.args().text("session");
    agents.value()->take_control_at(session, agents.value()->event_seq.fetch_add(1));
    return json(nullptr);
}

Result mcp_resume(Call& call) {
    auto agents = agents_of(call);
    if (!agents) return engine::Error{agents.error()};
    agents.value()->resume(call.args().text("session"));
    return json(nullptr);
}

}  // namespace app::dispatch
