// The development tool's device commands: the account's devices, approval, denial and removal.
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "account/book_watch.h"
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

json devices(const std::shared_ptr<Client>& client, json&) {
    auto list = client->remote_devices();
    if (!list) return account::reply::fail(list.error());
    return account::reply::success({{"devices", account::devices::infos(list.value())}});
}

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

std::atomic<bool> watch_started{false};

// Starts the watch task of the owner's generation unless one runs for it; its events are printed
// as {"event": NAME, "payload": ...} lines as they come.
json watch(const std::shared_ptr<Client>& shared, json& args) {
    Client& client = *shared;
    const auto owner = id_arg(args, "owner");
    auto generation = owner ? client.begin_book_watch_owned(*owner)
                            : client.begin_book_watch_owned(client.book_owner());
    if (args.contains("owner") && !owner) return fail_bad_request();
    if (!generation) return account::reply::fail(generation.error());
    if (!generation.value()) return account::reply::done();
    watch_started = true;
    std::thread([shared, watched = *generation.value()] {
        account::run_book_watch(
            {[shared] { return shared; },
             [](std::string_view name, const json& payload) {
                 nlohmann::ordered_json line;
                 line["event"] = name;
                 line["payload"] = payload;
                 print_line(line);
             },
             [](uint64_t seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }},
            watched);
    }).detach();
    return account::reply::done();
}

}  // namespace

std::optional<json> run_device_command(
    const account::Result<std::shared_ptr<Client>, std::string>& client, const std::string& cmd,
    json& args) {
    using Handler = json (*)(const std::shared_ptr<Client>&, json&);
    static const std::map<std::string, Handler, std::less<>> table = {
        {"devices", devices},
        {"device_approve", device_approve},
        {"device_deny", device_deny},
        {"device_remove", device_remove},
        {"watch", watch},
    };
    const auto found = table.find(cmd);
    if (found == table.end()) return std::nullopt;
    if (!client) return account::reply::fail(account::Failure(client.error()));
    return found->second(client.value(), args);
}

bool watching() {
    return watch_started;
}

}  // namespace device_tool
