/*
 * Turns one line of JSON-RPC text into a `Step` that tells the caller what to do: send a reply,
 * run a tool, cancel a request or do nothing. `step` checks the envelope and picks the handler.
 * The two handshakes store what they learn in `ClientState`, and `request` falls back on it when a
 * message does not carry its own version or client, so the same state must be passed for all lines
 * of one client. Tools are not run here; a tool call is handed back with all that is needed to
 * answer it later.
 */
#include "mcp/proto.h"

#include <algorithm>

#include "mcp/text.h"

namespace mcp::proto {
namespace {

constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";
constexpr std::string_view kClientInfoKey = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kProgressKey = "progressToken";
// One hour in milliseconds.
constexpr uint64_t kTtlMs = 3'600'000;

Json versions() {
    Json out = Json::array();
    for (auto v : kVersions) out.push_back(v);
    return out;
}

bool supported(std::string_view v) { return std::find(kVersions.begin(), kVersions.end(), v) != kVersions.end(); }

// Gives null for a missing key and also when `obj` is no object, so callers can probe untrusted
// JSON without testing types first. The pointer leads into `obj` and is valid only while that
// lives unchanged.
const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

Step reply(std::string line) { return Step{Step::Reply{std::move(line)}}; }

// The error data carries the version asked for, null when there was none, next to the supported
// list, so that a client can choose another and retry.
Step unsupported(const Json& id, Json requested) {
    return reply(error_line(id, -32022, "Unsupported protocol version",
                            Json{{"requested", std::move(requested)}, {"supported", versions()}}));
}

Step initialize(ClientState& state, const Json& id, const Json& params, const ServerSetup& setup) {
    const Json* asked = member(params, "protocolVersion");
    std::string agreed(kHandshakeDefault);
    if (asked && asked->is_string()) {
        const auto& text = asked->get_ref<const std::string&>();
        // The newest version is not agreed through this handshake: a client asking for it, for an
        // unknown version or for none gets `kHandshakeDefault`.
        if (text != kNewest && supported(text)) agreed = text;
    }
    // Later requests that name no version of their own are served under this one; a second
    // initialize replaces it.
    state.version = agreed;
    if (const Json* info = member(params, "clientInfo")) {
        // Client details without a usable name leave the stored client as it was.
        if (auto client = ClientInfo::of(*info)) state.client = std::move(*client);
    }
    Json result{{"protocolVersion", agreed},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", server_info(setup.version)},
                {"instructions", setup.instructions}};
    return reply(result_line(id, agreed, std::move(result), setup.version));
}

// Stores the client but no version, so a client that uses only this handshake must name its
// version in the `_meta` of each later request.
Step discover(ClientState& state, const Json& id, const Json& params, const ServerSetup& setup) {
    if (const Json* info = meta(params, kClientInfoKey)) {
        if (auto client = ClientInfo::of(*info)) state.client = std::move(*client);
    }
    Json result{{"supportedVersions", versions()},
                {"capabilities", {{"tools", Json::object()}}},
                {"instructions", setup.instructions},
                {"ttlMs", kTtlMs},
                {"cacheScope", "private"}};
    return reply(result_line(id, kNewest, std::move(result), setup.version));
}

// Checks only that the name is a string. Whether such a tool exists and whether its arguments fit
// is left to the caller, which receives the arguments as sent, or an empty object.
Step call(std::string version, ClientInfo client, const Json& id, const Json& params) {
    const Json* name = member(params, "name");
    if (!name || !name->is_string()) return reply(error_line(id, -32602, "tools/call needs the tool's name"));
    Step::Call out{std::move(version), std::move(client), name->get<std::string>(), id, Json::object(),
                   std::nullopt};
    if (const Json* args = member(params, "arguments")) out.arguments = *args;
    if (const Json* token = meta(params, kProgressKey)) out.progress = *token;
    return Step{std::move(out)};
}

// Every request but the two handshakes: its version and client first, then the method.
Step request(const ClientState& state, const std::string& method, const Json& id, const Json& params,
             const ServerSetup& setup) {
    std::string version;
    // The version is settled before the method is looked at, so an unknown method sent with an
    // unsupported version gets the version error, not "Method not found".
    const Json* pv = meta(params, kVersionKey);
    if (pv && pv->is_string()) {
        // A version named in the request must be supported; there is no falling back to the stored
        // one. A value that is not a string counts as absent.
        if (!supported(pv->get_ref<const std::string&>())) return unsupported(id, *pv);
        version = pv->get<std::string>();
    } else if (state.version) {
        version = *state.version;
    } else {
        return unsupported(id, nullptr);
    }
    // Works on a copy: a client named in this request's `_meta` applies to this request only, and
    // the stored one stays.
    ClientInfo client = state.client;
    if (const Json* info = meta(params, kClientInfoKey)) {
        if (auto given = ClientInfo::of(*info)) client = std::move(*given);
    }
    if (method == "ping") return reply(result_line(id, version, Json::object(), setup.version));
    if (method == "tools/list") {
        Json result{{"tools", setup.tools}, {"ttlMs", kTtlMs}, {"cacheScope", "private"}};
        return reply(result_line(id, version, std::move(result), setup.version));
    }
    if (method == "tools/call") return call(std::move(version), std::move(client), id, params);
    return reply(error_line(id, -32601, "Method not found"));
}

}  // namespace

// The name decides: missing, not a string or only white space gives nothing. A missing or wrongly
// typed version merely stays empty.
std::optional<ClientInfo> ClientInfo::of(const Json& value) {
    const Json* name = member(value, "name");
    if (!name || !name->is_string()) return std::nullopt;
    // Trimmed before it is shortened, so leading blanks do not use up the 64 characters.
    const std::string trimmed = trim_unicode(name->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    ClientInfo out{first_chars(trimmed, 64), {}};
    const Json* version = member(value, "version");
    if (version && version->is_string()) out.version = first_chars(version->get_ref<const std::string&>(), 32);
    return out;
}

Step step(ClientState& state, std::string_view line, const ServerSetup& setup) {
    auto parsed = parse_json(line);
    // Text that cannot be parsed has no id to echo, so the reply carries null.
    if (!parsed) return reply(error_line(nullptr, -32700, "Parse error"));
    const Json& msg = parsed->value;
    const Json* id = member(msg, "id");
    const Json* jsonrpc = member(msg, "jsonrpc");
    const Json* method = member(msg, "method");
    // An array, and so a JSON-RPC batch, has no members here and ends as an invalid request with a
    // null id.
    if (!jsonrpc || *jsonrpc != "2.0" || !method || !method->is_string()) {
        return reply(error_line(id ? *id : Json(nullptr), -32600, "Invalid Request"));
    }
    const Json* given = member(msg, "params");
    const Json params = given ? *given : Json::object();
    const auto& name = method->get_ref<const std::string&>();
    // A message without an id is a notification and must not be answered, not even "initialize".
    // An explicit null id does count as an id, because `member` finds the key.
    if (!id) {
        const Json* target = member(params, "requestId");
        // A cancellation that does not say which request it means is ignored.
        if (name == "notifications/cancelled" && target) return Step{Step::Cancel{*target}};
        return Step{Step::Ignore{}};
    }
    if (name == "initialize") return initialize(state, *id, params, setup);
    if (name == "server/discover") return discover(state, *id, params, setup);
    return request(state, name, *id, params, setup);
}

std::string result_line(const Json& id, std::string_view version, Json result, std::string_view app_version) {
    // Only the newest version has these two extra members; for older ones the result goes out as
    // given. An existing `_meta` in the result would be overwritten.
    if (version == kNewest && result.is_object()) {
        result["resultType"] = "complete";
        result["_meta"] = Json{{kServerInfoKey, server_info(app_version)}};
    }
    Json line = Json::object();
    line["id"] = id;
    line["jsonrpc"] = "2.0";
    line["result"] = std::move(result);
    return dump(line);
}

std::string error_line(const Json& id, int64_t code, std::string_view message, const std::optional<Json>& data) {
    Json error{{"code", code}, {"message", message}};
    // Without data the key is left out altogether, not sent as null.
    if (data) error["data"] = *data;
    return dump(Json{{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}});
}

// Carries no id, which makes it a notification. `token` is the one the client sent with its call,
// and `total` is left out when unknown.
std::string progress_line(const Json& token, uint64_t progress, std::optional<uint64_t> total,
                          std::string_view message) {
    Json params{{"message", message}, {"progress", progress}, {"progressToken", token}};
    if (total) params["total"] = *total;
    return dump(Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}});
}

Json server_info(std::string_view app_version) {
    return Json{{"name", "halvane"}, {"title", "Halvane"}, {"version", app_version}};
}

// Null when `_meta` is missing or not an object, as well as when the key is; the pointer leads
// into `params`.
const Json* meta(const Json& params, std::string_view key) {
    const Json* m = member(params, "_meta");
    return m ? member(*m, key) : nullptr;
}

}  // namespace mcp::proto
