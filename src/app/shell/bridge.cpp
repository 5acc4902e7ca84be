// Command messages in, replies, events and channel messages out.
#include "app/shell/bridge.h"

#include "app/permissions.h"
#include "app/shell/json_text.h"

namespace shell {
namespace {

// Turns page messages into handler calls and sends events and channel messages back as JSON text.
// on_message parses the text, checks the window's permission and builds the Invocation; dispatch
// then gives names starting with "plugin:" to the builtins and other names to the application
// handler. Answers travel through the resolver, events and channel messages through deliver_. The
// two event commands registered in the constructor lead page calls back into emit and emit_to.
// Channels and those handlers capture this, so the bridge must outlive them.
std::string event_text(std::string_view event, const nlohmann::json& payload) {
    return to_json_text({{"kind", "event"}, {"event", event}, {"payload", payload}});
}

std::string not_found(const std::string& name) {
    return "Command " + name + " not found";
}

}  // namespace

Bridge::Bridge(Deliver deliver, Labels labels)
    : deliver_(std::move(deliver)), labels_(std::move(labels)) {
    add_builtin("plugin:event|emit", [this](Invocation& c) { return page_emit(c, false); });
    add_builtin("plugin:event|emit_to", [this](Invocation& c) { return page_emit(c, true); });
}

void Bridge::set_handler(Handler application_commands) {
    handler_ = std::move(application_commands);
}

// A later registration under the same name replaces the earlier one.
void Bridge::add_builtin(std::string name, Handler handler) {
    builtins_[std::move(name)] = std::move(handler);
}

void Bridge::on_message(const std::string& label, std::string_view text, ReplySink reply) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // is rejected below.
    auto message = nlohmann::json::parse(text, nullptr, false);
    const auto cmd = message.is_object() ? message.find("cmd") : message.end();
    if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
        Resolver("?", std::move(reply)).reject("invalid command message");
        return;
    }
    Invocation call{.name = cmd->get<std::string>(),
                    .label = label,
                    .args = message.value("args", nlohmann::json::object()),
                    .resolver = Resolver(cmd->get<std::string>(), std::move(reply)),
                    .open_channel = {}};
    // value() uses its default only when the key is absent, so an explicit null is replaced here.
    if (call.args.is_null()) call.args = nlohmann::json::object();
    if (!config::command_allowed(label, call.name)) {
        call.resolver.reject(config::not_allowed_text(call.name, label));
        return;
    }
    // Shared by copies of open_channel, so opening an id twice within one call gives the same
    // channel while someone holds it. The weak pointers keep no channel alive.
    auto opened = std::make_shared<std::map<uint64_t, std::weak_ptr<Channel>>>();
    call.open_channel = [this, label, opened](uint64_t id) {
        if (auto existing = (*opened)[id].lock()) return existing;
        auto channel = std::make_shared<Channel>(
            id, [this, label](uint64_t cid, const std::string& msg, bool end) {
                nlohmann::json envelope = {{"kind", "channel"}, {"id", cid}};
                if (end) envelope["end"] = true;
                // The message is inserted just before the last character, so this text must end in
                // the closing brace, with no whitespace after it.
                std::string out = to_json_text(envelope);
                // The message is JSON text already; splice it in rather than parse it again.
                if (!end) out.insert(out.size() - 1, ",\"message\":" + msg);
                deliver_(label, std::move(out));
            });
        (*opened)[id] = channel;
        return channel;
    };
    dispatch(call);
}

void Bridge::dispatch(Invocation& call) {
    bool taken = false;
    if (call.name.starts_with("plugin:")) {
        // A plugin name that is unknown or declined ends as not found; it never falls through to
        // the application handler.
        const auto it = builtins_.find(call.name);
        taken = it != builtins_.end() && it->second(call);
    } else if (handler_) {
        taken = handler_(call);
    }
    if (!taken) call.resolver.reject(not_found(call.name));
}

bool Bridge::page_emit(Invocation& call, bool to_one) {
    const auto text_arg = [&](const char* key) {
        const auto v = call.args.value(key, nlohmann::json());
        return v.is_string() ? v.get<std::string>() : std::string();
    };
    const auto event = text_arg("event");
    const auto target = to_one ? text_arg("target") : std::string();
    // A missing or non-string argument was read as empty, so it is rejected here too.
    if (event.empty() || (to_one && target.empty())) {
        call.resolver.reject("invalid event arguments");
        return true;
    }
    if (!config::emit_allowed(call.label, event, target)) {
        call.resolver.reject(config::not_allowed_text(call.name, call.label));
        return true;
    }
    const auto payload = call.args.value("payload", nlohmann::json());
    if (to_one)
        emit_to(target, event, payload);
    else
        emit(event, payload);
    call.resolver.resolve(nullptr);
    return true;
}

void Bridge::emit(std::string_view event, const nlohmann::json& payload) {
    // The text is built once and shared by all the deliveries.
    const auto text = event_text(event, payload);
    for (const auto& label : labels_()) deliver_(label, text);
}

void Bridge::emit_to(const std::string& label, std::string_view event,
                     const nlohmann::json& payload) {
    deliver_(label, event_text(event, payload));
}

}  // namespace shell
