#pragma once
// What the development tool's commands share: the tool's account state, and readers of the
// command arguments that answer "bad-request" for what is missing or of the wrong type.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/client.h"
#include "account/reply.h"
#include "account/state.h"

namespace device_tool {

struct Context {
    account::Account& account;
    std::optional<std::filesystem::path> cache;
    std::string api;  // the service's base URL as given
};

inline account::Failure bad_request() {
    return account::Failure(account::failure::kBadRequest);
}

inline nlohmann::json done(const std::optional<account::Failure>& failed) {
    return failed ? account::reply::fail(*failed) : account::reply::done();
}

// A text argument taken out of args; its text is wiped when it goes.
struct TextArg {
    std::string text;
    bool present = false;
    ~TextArg() { account::wipe(text); }
};

inline TextArg take_text(nlohmann::json& args, const char* name) {
    TextArg out;
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return out;
    auto& held = it->get_ref<std::string&>();
    out.text = held;
    out.present = true;
    account::wipe(held);
    return out;
}

// A text argument that is not a secret; none when missing or not a text.
inline std::optional<std::string> text_arg(const nlohmann::json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A flag argument: false when missing; none when not a flag.
inline std::optional<bool> flag_arg(const nlohmann::json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end()) return false;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// The generation of the "owner" argument, or of the tool's own handle when it is left out.
inline account::Result<uint64_t, account::Failure> generation_of(account::Client& client,
                                                                 const nlohmann::json& args) {
    const auto owner = args.find("owner");
    if (owner == args.end()) return client.book_owner_generation(client.book_owner());
    if (!owner->is_string()) return bad_request();
    return client.book_owner_generation(owner->get_ref<const std::string&>());
}

// The commands of the sessions, live-mark, picture and presence families over the client (or the
// text that says why there is none); none for a name that is not theirs.
std::optional<nlohmann::json> run_session_command(
    const account::Result<std::shared_ptr<account::Client>, std::string>& client,
    const std::string& cmd, nlohmann::json& args);
// qr_start {request} over a client the storage retry may just have built.
nlohmann::json qr_start_command(const std::shared_ptr<account::Client>& client, nlohmann::json& args);

// The client for an explicit sign-in (or a flow that may run signed out): built by the storage
// retry when there is none yet.
account::Result<std::shared_ptr<account::Client>, account::Failure> signing_in_client(Context& context);

// The sign-up, reset, authenticator, deletion, security-log, notification and feedback commands;
// none for a name that is not theirs.
std::optional<nlohmann::json> run_signup_command(
    Context& context, const account::Result<std::shared_ptr<account::Client>, std::string>& client,
    const std::string& cmd, nlohmann::json& args);

// The device family's commands (devices, approval, the watch, QR sign-in) over the client; none
// for a name that is not theirs.
std::optional<nlohmann::json> run_device_command(
    Context& context, const account::Result<std::shared_ptr<account::Client>, std::string>& client,
    const std::string& cmd, nlohmann::json& args);

// The remote-help commands: the receiver's need no client, the helper's the signed-in one; none
// for a name that is not theirs.
std::optional<nlohmann::json> run_assist_command(
    Context& context, const account::Result<std::shared_ptr<account::Client>, std::string>& client,
    const std::string& cmd, nlohmann::json& args);

}  // namespace device_tool
