// The development tool's device commands: the account's devices, approval, denial and removal,
// the book watch and QR sign-in.
#include <atomic>
#include <map>

#include "account/book_watch_task.h"
#include "account/reply.h"
#include "command_args.h"
#include "commands.h"

namespace device_tool {
namespace {

using account::Client;
using account::Failure;
using nlohmann::json;

// A missing argument and one of the wrong type both give none. A caller for which the argument is
// optional has to tell the two apart itself, as watch does.
std::optional<std::string> id_arg(const json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

json fail_bad_request() {
    return account::reply::fail(Failure(account::failure::kBadRequest));
}

// Inside this unnamed namespace the name hides the done of command_args.h. A call placed below it,
// directly in device_tool, would find both and be ambiguous.
json done(const std::optional<Failure>& failed) {
    return failed ? account::reply::fail(*failed) : account::reply::done();
}

json devices(const std::shared_ptr<Client>& client, json&) {
    auto list = client->remote_devices();
    if (!list) return account::reply::fail(list.error());
    return account::reply::success({{"devices", account::devices::infos(list.value())}});
}

// Both texts are checked before the client is called, so a request with an id but no code changes
// nothing.
json device_approve(const std::shared_ptr<Client>& client, json& args) {
    const auto id = id_arg(args, "id"), code = id_arg(args, "code");
    if (!id || !code) return fail_bad_request();
    return done(client->approve_device(*id, *code));
}

json device_deny(const std::shared_ptr<Client>& client, json& args) {
    const auto id = id_arg(args, "id");
    if (!id) return fail_bad_request();
    return done(client->deny_device(*id));
}

json device_remove(const std::shared_ptr<Client>& client, json& args) {
    const auto id = id_arg(args, "id");
    if (!id) return fail_bad_request();
    return done(client->remove_device(*id));
}

// The QR sign-in's commands: each takes one text argument.
json qr_text_command(const std::shared_ptr<Client>& client, json& args, const char* name,
                     json (*step)(Client&, const std::string&)) {
    // An empty text counts as given and goes on to the step. The step is a plain function pointer,
    // so the lambdas passed in cannot capture: what they need has to come through their two
    // parameters.
    const auto text = id_arg(args, name);
    if (!text) return fail_bad_request();
    return step(*client, *text);
}

// Not in the table of run_device_command, which demands an existing client. The command arrives
// through qr_start_command instead, after signing_in_client has provided one.
json qr_start(const std::shared_ptr<Client>& client, json& args) {
    return qr_text_command(client, args, "request", [](Client& c, const std::string& request) {
        auto shown = c.qr_start(request);
        if (!shown) return account::reply::fail(shown.error());
        return account::reply::success(json(shown.value().to_json()));
    });
}

json qr_status(const std::shared_ptr<Client>& client, json& args) {
    return qr_text_command(client, args, "request", [](Client& c, const std::string& request) {
        auto status = c.qr_status(request);
        if (!status) return account::reply::fail(status.error());
        return account::reply::success(json(status.value().to_json()));
    });
}

// The account sits under a "me" member here, unlike the replies of sign_in and me, where its
// fields are at the top level.
json qr_finish(const std::shared_ptr<Client>& client, json& args) {
    return qr_text_command(client, args, "request", [](Client& c, const std::string& request) {
        auto me = c.qr_finish(request);
        if (!me) return account::reply::fail(me.error());
        return account::reply::success({{"me", account::to_json(me.value())}});
    });
}

// Answers done for any request text, so a caller cannot tell from the reply whether there was a
// sign-in to cancel.
json qr_cancel(const std::shared_ptr<Client>& client, json& args) {
    return qr_text_command(client, args, "request", [](Client& c, const std::string& request) {
        c.qr_cancel_with(request);
        return account::reply::done();
    });
}

json qr_inspect(const std::shared_ptr<Client>& client, json& args) {
    return qr_text_command(client, args, "payload", [](Client& c, const std::string& payload) {
        auto preview = c.qr_inspect(payload);
        if (!preview) return account::reply::fail(preview.error());
        return account::reply::success(json(preview.value().interface_form()));
    });
}

json qr_confirm(const std::shared_ptr<Client>& client, json& args) {
    return qr_text_command(client, args, "owner", [](Client& c, const std::string& owner) {
        // The outcome is held so that the preview can be dropped after the confirmation, whether
        // that succeeded or failed, and still be answered.
        const auto failed = c.qr_confirm_inner(owner);
        c.qr_forget_preview(owner);
        return done(failed);
    });
}

json qr_forget(const std::shared_ptr<Client>& client, json& args) {
    return qr_text_command(client, args, "owner", [](Client& c, const std::string& owner) {
        c.qr_forget_preview(owner);
        return account::reply::done();
    });
}

// Set by watch and never reset. main reads it through watching() at the end of input and, when it
// is true, leaves by _Exit.
std::atomic<bool> watch_started{false};

// Starts the watch task of the owner's generation unless one runs for it; its events are printed
// as {"event": NAME, "payload": ...} lines as they come.
json watch(account::Account& state, Client& client, json& args) {
    const auto owner = id_arg(args, "owner");
    // Separates the two cases that id_arg merges: "owner": 5 is a bad-request, while a left-out
    // owner falls back to the client's own handle below.
    if (args.contains("owner") && !owner) return fail_bad_request();
    auto generation = client.begin_book_watch_owned(owner ? *owner : client.book_owner());
    if (!generation) return account::reply::fail(generation.error());
    // An empty generation is a success with nothing to start, so a repeated watch answers done
    // without a second task.
    if (!generation.value()) return account::reply::done();
    watch_started = true;
    // The callback captures nothing, so it does not depend on this call's locals and can run after
    // watch has returned. The ordered JSON keeps "event" ahead of "payload" in the printed line.
    account::book_watch(state, *generation.value(), [](std::string_view name, const json& payload) {
        nlohmann::ordered_json line;
        line["event"] = name;
        line["payload"] = payload;
        print_line(line);
    });
    return account::reply::done();
}

}  // namespace

// Decides by name first and looks at the client second. With no client, a foreign name must still
// give none so that run_command can try the next family, while a name of this family answers the
// client's error text.
std::optional<json> run_device_command(
    Context& context, const account::Result<std::shared_ptr<Client>, std::string>& client,
    const std::string& cmd, json& args) {
    using Handler = json (*)(const std::shared_ptr<Client>&, json&);
    // Holds the commands that need just the client and args. watch also needs the account state,
    // so it stays outside and is matched by name in the two tests below.
    static const std::map<std::string, Handler, std::less<>> table = {
        {"devices", devices},         {"device_approve", device_approve},
        {"device_deny", device_deny}, {"device_remove", device_remove},
        {"qr_status", qr_status},     {"qr_finish", qr_finish},
        {"qr_cancel", qr_cancel},     {"qr_inspect", qr_inspect},
        {"qr_confirm", qr_confirm},   {"qr_forget", qr_forget},
    };
    const auto found = table.find(cmd);
    if (found == table.end() && cmd != "watch") return std::nullopt;
    if (!client) return account::reply::fail(account::Failure(client.error()));
    if (found == table.end()) return watch(context.account, *client.value(), args);
    return found->second(client.value(), args);
}

// Makes qr_start, which is local to this file, reachable for the handler table of run_command.
json qr_start_command(const std::shared_ptr<Client>& client, json& args) {
    return qr_start(client, args);
}

bool watching() {
    return watch_started;
}

}  // namespace device_tool
