// The tool's own commands of `halvane-binding run`, for what no table row serves yet: the main
// window's focus and the request window's reports.
#include "engine/incoming/shell.h"
#include "engine/incoming/shown.h"
#include "engine/native/host_start.h"
#include "run_agent.h"
#include "run_app.h"
#include "run_grants.h"

namespace tool {
namespace {

using engine::Result;
using nlohmann::json;

// A presented request reported as the shell reports it: the main window's report answers the
// result, the request window's page ignores it.
Result<json> presented(engine::Binding& b, const json& args, bool answer_result) {
    const auto req = args.find("req");
    const auto revision = args.find("windowRevision");
    if (req == args.end() || !req->is_string() || revision == args.end() ||
        !revision->is_string()) {
        return engine::Error{"bad-args"};
    }
    const auto failed = engine::incoming::request_shown(
        b.engine, req->get_ref<const std::string&>(), revision->get_ref<const std::string&>());
    if (failed && answer_result) return engine::Error{*failed};
    return json(nullptr);
}

Result<json> shell_focus(const json& args) {
    const auto it = args.find("main");
    if (it == args.end() || !it->is_boolean()) return engine::Error{"bad-args"};
    engine::incoming::MAIN_FOCUSED.store(it->get<bool>());
    return json(nullptr);
}

}  // namespace

std::optional<Result<json>> tool_command(engine::Binding& b, const std::string& name, json& args) {
    if (name == "tool_incoming_presented") return presented(b, args, true);
    if (name == "tool_incoming_present") return presented(b, args, false);
    if (name == "shell_focus") return shell_focus(args);
    if (auto grants = grants_command(b, name, args)) return grants;
    if (auto agent = agent_command(b, name, args)) return agent;
    return std::nullopt;
}

}  // namespace tool
