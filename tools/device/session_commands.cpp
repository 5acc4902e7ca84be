// The development tool's commands for session tickets and reports, network keys, live marks,
// computer pictures and the presence ticket.
#include <fstream>
#include <iterator>
#include <map>

#include "account/b64_field.h"
#include "account/live.h"
#include "account/sessions.h"
#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/hex.h"
#include "command_args.h"

namespace device_tool {
namespace {

using account::Client;
using account::Failure;
using account::reply::fail;
using account::reply::success;
using nlohmann::json;

// Asks the client for a session ticket for one host. dev_pk is optional: left out, the client gets
// an empty viewer_key; given, it must decode into exactly the 32 bytes of the array or the command
// ends as a bad request before any call.
json ticket(Client& client, json& args) {
    const auto host_id = text_arg(args, "host_id");
    const auto agent = flag_arg(args, "agent");
    std::optional<std::array<uint8_t, 32>> viewer_key;
    if (const auto dev_pk = text_arg(args, "dev_pk")) {
        viewer_key.emplace();
        if (!base::from_hex_into(*dev_pk, *viewer_key)) return fail(bad_request());
    } else if (args.contains("dev_pk")) {
        // text_arg gave nothing although dev_pk is there, so an unusable key is refused instead of
        // being treated as left out.
        return fail(bad_request());
    }
    if (!host_id || !agent) return fail(bad_request());
    auto got = client.session_ticket(*host_id, viewer_key, *agent);
    if (!got) return fail(got.error());
    return success(json(account::sessions::to_json(got.value())));
}

// The report is a nested JSON value, so it is looked up directly and read_report turns it into the
// form the client takes.
json report(Client& client, json& args) {
    const auto session = text_arg(args, "session");
    const auto body = args.find("report");
    // The end test has to come before body is dereferenced below.
    if (!session || body == args.end()) return fail(bad_request());
    const auto read = account::sessions::read_report(*body);
    if (!read) return fail(bad_request());
    return done(client.session_report(*session, *read));
}

// The host ticket arrives as base64 text and goes to the client as bytes; claimed is passed on as
// an optional, empty when the caller gave none.
json report_abuse(Client& client, json& args) {
    const auto ticket = text_arg(args, "host_ticket");
    const auto claimed = text_arg(args, "claimed");
    // Leaving claimed out is allowed, but one that is present and cannot be read as text is
    // refused, so it is not dropped silently.
    if (!ticket || (args.contains("claimed") && !claimed)) return fail(bad_request());
    const auto bytes = base::from_base64(*ticket);
    if (!bytes) return fail(bad_request());
    return done(client.report_abuse(*bytes, claimed));
}

json network_keys(Client& client, json&) {
    auto keys = client.network_keys();
    if (!keys) return fail(keys.error());
    return success(json(account::sessions::to_json(keys.value())));
}

// The reply carries the lease whether it was given or made here, because live_release requires it
// to end the hold.
json live_hold(Client& client, json& args) {
    const auto computer = text_arg(args, "computer");
    const auto agent = flag_arg(args, "agent");
    // A lease that is present but unusable is refused; otherwise value_or below would quietly
    // replace it with a new one.
    if (!computer || !agent || (args.contains("lease") && !text_arg(args, "lease")))
        return fail(bad_request());
    // Without a lease the hold starts a new one, as a connection does.
    const std::string lease = text_arg(args, "lease").value_or(account::live::new_lease());
    // The sense is reversed from the other calls: the result holds the failure, so an empty one
    // means that the hold succeeded.
    if (auto failed = client.live_hold(*computer, *agent, lease)) return fail(*failed);
    return success({{"lease", lease}});
}

// The lease is required here, unlike in live_hold, since a newly made one would match no earlier
// hold.
json live_release(Client& client, json& args) {
    const auto computer = text_arg(args, "computer");
    const auto lease = text_arg(args, "lease");
    if (!computer || !lease) return fail(bad_request());
    return done(client.live_release(*computer, *lease));
}

json live_list(Client& client, json& args) {
    const auto computers = args.find("computers");
    if (computers == args.end() || !computers->is_array()) return fail(bad_request());
    // The whole list is checked before the client is called, so one entry that is not a string
    // refuses the command. An empty array is accepted and asks with no ids.
    std::vector<std::string> ids;
    for (const auto& id : *computers) {
        if (!id.is_string()) return fail(bad_request());
        ids.push_back(id.get<std::string>());
    }
    auto listed = client.live_list(ids);
    if (!listed) return fail(listed.error());
    // Made an array at once, so that an empty listing is written as [] and not as null.
    json sessions = json::array();
    for (const auto& s : listed.value()) sessions.push_back(json(account::live::to_json(s)));
    return success({{"sessions", sessions}});
}

// Reads the picture from a local file and sends it under the generation obtained at the start. The
// generation's failure is reported before missing arguments, as in the other two picture commands.
json picture_put(Client& client, json& args) {
    auto generation = generation_of(client, args);
    const auto computer = text_arg(args, "computer");
    const auto file = text_arg(args, "file");
    if (!generation) return fail(generation.error());
    if (!computer || !file) return fail(bad_request());
    std::ifstream in(*file, std::ios::binary);
    if (!in) return fail(Failure("unreadable-file"));
    // The empty braces stand for the end-of-stream iterator, so this takes the file to its end;
    // binary mode keeps the bytes unchanged.
    const std::vector<uint8_t> jpeg{std::istreambuf_iterator<char>(in), {}};
    auto hash = client.picture_put_at(generation.value(), *computer, jpeg);
    if (!hash) return fail(hash.error());
    return success({{"hash", hash.value()}});
}

// Has three outcomes: a failure, a success with found false and no file written, or a success with
// found true once the bytes are in the out file. The picture itself is not part of the reply.
json picture_get(Client& client, json& args) {
    auto generation = generation_of(client, args);
    const auto computer = text_arg(args, "computer");
    const auto hash = text_arg(args, "hash");
    const auto out = text_arg(args, "out");
    if (!generation) return fail(generation.error());
    if (!computer || !hash || !out) return fail(bad_request());
    auto picture = client.picture_get_at(generation.value(), *computer, *hash);
    if (!picture) return fail(picture.error());
    // The outer result says whether the call worked, the inner one whether there is a picture;
    // both must be passed before the bytes are read.
    if (!picture.value()) return success({{"found", false}});
    const auto& bytes = *picture.value();
    if (!base::write_file_atomic(*out, {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                                 nullptr))
        return fail(Failure("unwritable-file"));
    return success({{"found", true}});
}

json picture_delete(Client& client, json& args) {
    auto generation = generation_of(client, args);
    const auto computer = text_arg(args, "computer");
    if (!generation) return fail(generation.error());
    if (!computer) return fail(bad_request());
    return done(client.picture_delete_at(generation.value(), *computer));
}

json presence_ticket(Client& client, json&) {
    auto ticket = client.presence_ticket();
    if (!ticket) return fail(ticket.error());
    return success({{"ticket", account::api::b64(ticket.value())}});
}

using Handler = json (*)(Client&, json&);

// Built on the first call and shared afterwards. A new command needs a function of the Handler
// form and an entry here; the key is the exact name the caller sends.
const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"ticket", ticket},
        {"report", report},
        {"report_abuse", report_abuse},
        {"network_keys", network_keys},
        {"live_hold", live_hold},
        {"live_release", live_release},
        {"live_list", live_list},
        {"picture_put", picture_put},
        {"picture_get", picture_get},
        {"picture_delete", picture_delete},
        {"presence_ticket", presence_ticket},
    };
    return table;
}

}  // namespace

// An empty return means that the name is not in this table, which lets the caller tell an unknown
// command from one that ran and failed. The name is looked up before the client is tested, so this
// answer does not depend on having a client.
std::optional<json> run_session_command(
    const account::Result<std::shared_ptr<Client>, std::string>& client, const std::string& cmd,
    json& args) {
    const auto found = handlers().find(cmd);
    if (found == handlers().end()) return std::nullopt;
    // The client's error is plain text, so it is wrapped in a Failure to give the same reply form
    // as a failed command.
    if (!client) return fail(Failure(client.error()));
    return found->second(*client.value(), args);
}

}  // namespace device_tool
