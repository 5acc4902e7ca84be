// The commands of `halvane-binding run`: the host's engine commands on the main loop, and its
// edits as the engine commands will make them (HostInner changed, then the host's operations).
#include "account/strict_json.h"
#include "engine/blocked.h"
#include "engine/incoming/answer.h"
#include "engine/incoming/shell.h"
#include "engine/incoming/shown.h"
#include "engine/native/connect.h"
#include "engine/native/host_commands.h"
#include "engine/native/host_start.h"
#include "engine/native/view_close.h"
#include "engine/native/view_commands.h"
#include "platform/headless/view_widget.h"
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

std::optional<std::string> text_arg(const json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// engine_connect off the main thread, which the viewer's start needs; each progress object is
// printed with the command's sequence number.
Result<json> engine_connect(engine::Binding& b, json& args, const json& seq) {
    engine::ConnectRequest r;
    r.address = text_arg(args, "address").value_or("");
    if (const auto it = args.find("password"); it != args.end() && it->is_string()) {
        r.password.emplace(it->get_ref<const std::string&>());
        account::wipe(it->get_ref<std::string&>());
    }
    r.relay = args.value("relay", false);
    if (const auto it = args.find("pair"); it != args.end() && !it->is_null()) {
        if (!it->is_object()) return engine::Error{"bad-args"};
        r.pair = engine::PairArg{text_arg(*it, "secret").value_or(""),
                                 text_arg(*it, "host_key").value_or("")};
    }
    r.agent = text_arg(args, "agent");
    r.computer = text_arg(args, "computer");
    r.progress = [seq](const json& progress) {
        print_line({{"progress", progress}, {"seq", seq}});
    };
    auto opened = engine::connect_native(b, std::move(r));
    if (!opened) return engine::Error{opened.error()};
    return json(opened.value());
}

Result<json> view_close(engine::Binding& b, const json& args) {
    const auto id = text_arg(args, "id");
    if (!id) return engine::Error{"bad-args"};
    return done(engine::assistance::close_view_id(b, *id, nullptr));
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

// The tool's main window: a headless one, as its pictures go to headless views.
std::optional<void*> main_window() {
    static platform::headless::HeadlessWindow window;
    return &window;
}

// The commands that run on the main thread.
Result<json> main_command(engine::Binding& b, const std::string& name, const json& args) {
    if (auto viewed = engine::view_command(b, name, args, main_window)) return std::move(*viewed);
    if (name == "engine_host_start") return engine::engine_host_start(b);
    if (name == "engine_host_stop") {
        engine::stop(b);
        return json(nullptr);
    }
    if (name == "engine_end_session") return done(engine::engine_end_session(b.engine));
    if (name == "engine_pair_address") {
        const auto it = args.find("secret");
        return engine::engine_pair_address(
            it != args.end() && it->is_string() ? it->get<std::string>() : "");
    }
    if (name == "engine_ask_permission") {
        const auto it = args.find("kind");
        return done(engine::engine_ask_permission(
            b.app, it != args.end() && it->is_string() ? it->get<std::string>() : ""));
    }
    return engine::Error{"unknown command"};
}

Result<json> command(engine::Binding& b, platform::GlibExecutor& executor, const std::string& name,
                     json& args, const json& seq) {
    if (name == "engine_connect") return engine_connect(b, args, seq);
    if (name == "view_close") return view_close(b, args);
    if (name == "host_set_password") return set_password(b, args);
    if (name == "host_set_blocks") return set_blocks(b, args);
    if (name == "host_forget_pair") return forget_pair(b, args);
    if (name == "host_set_accept") return set_flag(b, args, &engine::HostInner::accept_requests);
    if (name == "host_set_allow_agents") return set_flag(b, args, &engine::HostInner::allow_agents);
    if (name == "host_set_address_mode") return set_address_mode(b, args);
    // These wait on the engine: never on the main thread.
    if (name == "engine_answer") return engine::incoming::engine_answer(b.engine, args);
    if (name == "incoming_request_presented") return presented(b, args, true);
    if (name == "incoming_window_present") return presented(b, args, false);
    if (name == "shell_focus") return shell_focus(args);
    if (auto grants = grants_command(b, name, args)) return std::move(*grants);
    if (auto agent = agent_command(b, name, args)) return std::move(*agent);
    std::optional<Result<json>> out;
    platform::run_on_main(executor, [&] { out = main_command(b, name, args); });
    return std::move(*out);
}

}  // namespace

nlohmann::json run_command(engine::Binding& binding, platform::GlibExecutor& executor,
                           const std::string& line) {
    auto request = account::json_text::parse_strict(line);
    json out = json::object();
    if (!request || !request->is_object() || !request->contains("cmd") ||
        !(*request)["cmd"].is_string()) {
        out["reply"] = nullptr;
        out["error"] = "bad-request";
        return out;
    }
    const std::string name = (*request)["cmd"];
    out["reply"] = name;
    if (request->contains("seq")) out["seq"] = (*request)["seq"];
    // Moved out, so that a password in it has one copy, which the command wipes.
    json args = request->contains("args") ? std::move((*request)["args"]) : json::object();
    if (!args.is_object()) {
        out["error"] = "bad-args";
        return out;
    }
    auto result = command(binding, executor, name, args, out.value("seq", json()));
    if (result) {
        out["ok"] = result.value();
    } else {
        out["error"] = result.error();
    }
    return out;
}

}  // namespace tool
