// The development tool's device commands: the account's devices, approval, denial and removal.
#include <map>

#include "account/reply.h"
#include "command_args.h"
#include "commands.h"

namespace device_tool {
namespace {

using account::Client;
using account::Failure;
using nlohmann::json;

std::optional<std::string> id_arg(const json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

json fail_bad_request() {
    return account::reply::fail(Failure(account::failure::kBadRequest));
}

json done(const std::optional<Failure>& failed) {
    return failed ? account::reply::fail(*failed) : account::reply::done();
}

json devices(Client& client, json&) {
    auto list = client.remote_devices();
    if (!list) return account::reply::fail(list.error());
    return account::reply::success({{"devices", account::devices::infos(list.value())}});
}

json device_approve(Client& client, json& args) {
    const auto id = id_arg(args, "id"), code = id_arg(args, "code");
    if (!id || !code) return fail_bad_request();
    return done(client.approve_device(*id, *code));
}

json device_deny(Client& client, json& args) {
    const auto id = id_arg(args, "id");
    if (!id) return fail_bad_request();
    return done(client.deny_device(*id));
}

json device_remove(Client& client, json& args) {
    const auto id = id_arg(args, "id");
    if (!id) return fail_bad_request();
    return done(client.remove_device(*id));
}

}  // namespace

std::optional<json> run_device_command(
    const account::Result<std::shared_ptr<Client>, std::string>& client, const std::string& cmd,
    json& args) {
    using Handler = json (*)(Client&, json&);
    static const std::map<std::string, Handler, std::less<>> table = {
        {"devices", devices},
        {"device_approve", device_approve},
        {"device_deny", device_deny},
        {"device_remove", device_remove},
    };
    const auto found = table.find(cmd);
    if (found == table.end()) return std::nullopt;
    if (!client) return account::reply::fail(account::Failure(client.error()));
    return found->second(*client.value(), args);
}

}  // namespace device_tool
