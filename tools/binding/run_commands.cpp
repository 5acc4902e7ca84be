// The tool's own commands of `halvane-binding run`, for what no table row serves yet: the host's
// edits as the engine commands will make them (HostInner changed, then the host's operations),
// the main window's focus, and the request window's reports.
#include "account/secrets.h"
#include "engine/blocked.h"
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

Result<json> done(const std::optional<std::string>& error) {
    if (error) return engine::Error{*error};
    return json(nullptr);
}

// Runs the edit on the running host's record.
Result<json> on_host(engine::Binding& b,
                     const std::function<Result<json>(engine::HostShared&)>& edit) {
    auto shared = engine::with_host(b.engine);
    if (!shared) return engine::Error{shared.error()};
    return edit(*shared.value());
}

Result<json> set_password(engine::Binding& b, json& args) {
    const auto it = args.find("password");
    if (it == args.end() || !(it->is_null() || it->is_string())) return engine::Error{"bad-args"};
    std::optional<engine::SecretText> password;
    if (it->is_string()) {
        password.emplace(it->get_ref<const std::string&>());
        account::wipe(it->get_ref<std::string&>());
    }
    return on_host(b, [&](engine::HostShared& h) {
        return done(h.change_password(password ? std::optional<std::string_view>(password->text())
                                               : std::nullopt));
    });
}

Result<json> set_blocks(engine::Binding& b, const json& args) {
    const auto it = args.find("entries");
    if (it == args.end() || !it->is_array()) return engine::Error{"bad-args"};
    std::vector<engine::blocked::Block> entries;
    for (const auto& e : *it) {
        auto block = engine::blocked::block_from_json(e);
        if (!block) return engine::Error{"bad-args"};
        entries.push_back(std::move(*block));
    }
    return on_host(b, [&](engine::HostShared& h) -> Result<json> {
        h.set_blocks(std::move(entries));
        return json(nullptr);
    });
}

Result<json> forget_pair(engine::Binding& b, const json& args) {
    const auto it = args.find("id");
    if (it == args.end() || !it->is_string()) return engine::Error{"bad-args"};
    return on_host(b, [&](engine::HostShared& h) -> Result<json> {
        if (!h.inner.lock()->pairs.remove_id(it->get<std::string>()))
            return engine::Error{"not_found"};
        h.save_pairs();
        return done(h.addressing_checked());
    });
}

// accept_requests or allow_agents: saved, then pushed to the native host.
Result<json> set_flag(engine::Binding& b, const json& args, bool engine::HostInner::*flag) {
    const auto it = args.find("on");
    if (it == args.end() || !it->is_boolean()) return engine::Error{"bad-args"};
    return on_host(b, [&](engine::HostShared& h) -> Result<json> {
        {
            auto in = h.inner.lock();
            (*in).*flag = it->get<bool>();
        }
        h.save_settings();
        h.apply();
        return json(nullptr);
    });
}

Result<json> set_address_mode(engine::Binding& b, const json& args) {
    const auto it = args.find("mode");
    if (it == args.end() || !it->is_string() || (*it != "rotating" && *it != "fixed"))
        return engine::Error{"bad-args"};
    return on_host(b, [&](engine::HostShared& h) {
        {
            auto in = h.inner.lock();
            in->rotating = *it == "rotating";
            in->address_mode_set = true;
        }
        h.save_settings();
        return done(h.addressing_checked());
    });
}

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
    if (name == "host_set_password") return set_password(b, args);
    if (name == "host_set_blocks") return set_blocks(b, args);
    if (name == "host_forget_pair") return forget_pair(b, args);
    if (name == "host_set_accept") return set_flag(b, args, &engine::HostInner::accept_requests);
    if (name == "host_set_allow_agents") return set_flag(b, args, &engine::HostInner::allow_agents);
    if (name == "host_set_address_mode") return set_address_mode(b, args);
    if (name == "tool_incoming_presented") return presented(b, args, true);
    if (name == "tool_incoming_present") return presented(b, args, false);
    if (name == "shell_focus") return shell_focus(args);
    if (auto grants = grants_command(b, name, args)) return grants;
    if (auto agent = agent_command(b, name, args)) return agent;
    return std::nullopt;
}

}  // namespace tool
