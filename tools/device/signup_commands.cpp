// The development tool's sign-up, password reset, authenticator, deletion, security-log,
// notification and feedback commands over the client. Passwords and codes are taken out of the
// arguments and wiped once used.
#include <map>

#include "command_args.h"

namespace device_tool {
namespace {

using account::Client;
using account::Failure;
using nlohmann::json;

// Shared by confirm_totp and totp_confirm, so both give the backup codes under the same key.
json codes_reply(const account::Result<std::vector<std::string>, Failure>& codes) {
    if (!codes) return account::reply::fail(codes.error());
    return account::reply::success({{"backup_codes", codes.value()}});
}

// Shared by sign_up and reset_start. The caller keeps the pending value and passes it back as the
// pending argument of the steps that follow.
json pending_reply(const account::Result<std::string, Failure>& pending) {
    if (!pending) return account::reply::fail(pending.error());
    return account::reply::success({{"pending", pending.value()}});
}

// Commands that may run signed out, on the client the storage retry builds when needed.
json sign_up(Client& client, json& args) {
    // Both are taken before any check, so a command that is then refused does not leave the
    // password in the arguments.
    TextArg email = take_text(args, "email"), password = take_text(args, "password");
    const auto lang = text_arg(args, "lang");
    const auto terms = flag_arg(args, "terms"), personal = flag_arg(args, "personal_data");
    // The two consents are tested for being given, not for being true: a false passes here and
    // goes to the client as false.
    if (!email.present || !password.present || !lang || !terms || !personal)
        return account::reply::fail(bad_request());
    // The password is moved rather than copied, so no second copy of it is made here.
    return pending_reply(
        client.sign_up(email.text, std::move(password.text), *terms, *personal, *lang));
}

// Continues a sign-up with the pending value and the code, and replies with the client's account
// of the verified step.
json verify_email(Client& client, json& args) {
    const auto pending = text_arg(args, "pending");
    TextArg code = take_text(args, "code");
    if (!pending || !code.present) return account::reply::fail(bad_request());
    auto verified = client.verify_email(*pending, std::move(code.text));
    if (!verified) return account::reply::fail(verified.error());
    return account::reply::success(json(account::signup::to_json(verified.value())));
}

// The signed-out counterpart of totp_confirm: the arguments and the reply are the same, but it
// calls the client's sign-up step and needs no signed-in client.
json confirm_totp(Client& client, json& args) {
    const auto pending = text_arg(args, "pending");
    TextArg code = take_text(args, "code");
    if (!pending || !code.present) return account::reply::fail(bad_request());
    return codes_reply(client.confirm_totp(*pending, std::move(code.text)));
}

json resend(Client& client, json& args) {
    const auto pending = text_arg(args, "pending");
    if (!pending) return account::reply::fail(bad_request());
    return done(client.resend(*pending));
}

json finish_signup(Client& client, json& args) {
    const auto pending = text_arg(args, "pending");
    const auto skip = flag_arg(args, "skip");
    // skip has no default; the caller must say true or false, and leaving it out is a bad request.
    if (!pending || !skip) return account::reply::fail(bad_request());
    auto me = client.finish_signup(*pending, *skip);
    if (!me) return account::reply::fail(me.error());
    return account::reply::success(json(account::to_json(me.value())));
}

json reset_start(Client& client, json& args) {
    const auto email = text_arg(args, "email");
    if (!email) return account::reply::fail(bad_request());
    return pending_reply(client.reset_start(*email));
}

// Completes what reset_start began, using its pending value. The code and the new password both
// leave the arguments before the check, so a missing one does not keep the other there.
json reset_finish(Client& client, json& args) {
    const auto pending = text_arg(args, "pending");
    TextArg code = take_text(args, "code"), password = take_text(args, "password");
    if (!pending || !code.present || !password.present) return account::reply::fail(bad_request());
    return done(client.reset_finish(*pending, std::move(code.text), std::move(password.text)));
}

json feedback(Client& client, json& args) {
    const auto message = text_arg(args, "message"), lang = text_arg(args, "lang");
    const auto contact = flag_arg(args, "contact_ok");
    // Three cases are kept apart: left out gives an empty string, readable text gives that text,
    // and a value that is present but unusable gives an empty optional, which the next check
    // refuses.
    const auto diagnostics =
        args.contains("diagnostics") ? text_arg(args, "diagnostics") : std::string();
    if (!message || !lang || !contact || !diagnostics) return account::reply::fail(bad_request());
    return done(client.feedback(*message, *contact, *lang, *diagnostics));
}

// Commands of a signed-in client.
json totp_setup(Client& client, json& args) {
    // The password alone starts the setup; the reply is the JSON form of what the client returns,
    // and totp_confirm later takes a pending value and a code.
    TextArg password = take_text(args, "password");
    if (!password.present) return account::reply::fail(bad_request());
    auto setup = client.totp_setup(std::move(password.text));
    if (!setup) return account::reply::fail(setup.error());
    return account::reply::success(json(account::mfa::to_json(setup.value())));
}

json totp_confirm(Client& client, json& args) {
    const auto pending = text_arg(args, "pending");
    TextArg code = take_text(args, "code");
    if (!pending || !code.present) return account::reply::fail(bad_request());
    return codes_reply(client.totp_confirm(*pending, std::move(code.text)));
}

// {password, code, backup}: the arguments of a disabling or a deletion; code may be left out.
template <typename Run>
json with_factor(json& args, Run run) {
    // Both secrets are taken out first, so a refusal below does not leave either of them in the
    // arguments.
    TextArg password = take_text(args, "password"), code = take_text(args, "code");
    const auto backup = flag_arg(args, "backup");
    // backup is required even without a code. A request with only password and backup passes,
    // while one whose arguments still hold a code that was not taken as present is refused.
    if (!password.present || !backup || (args.contains("code") && !code.present))
        return account::reply::fail(bad_request());
    // run receives the strings by move and is called before this function returns, so the callers'
    // lambdas may hold the client by reference.
    return done(run(std::move(password.text), std::move(code.text), *backup));
}

// with_factor does the argument checks and the reply; only the client call differs from
// delete_account.
json totp_disable(Client& client, json& args) {
    return with_factor(args, [&](std::string password, std::string code, bool backup) {
        return client.totp_disable(std::move(password), std::move(code), backup);
    });
}

json delete_account(Client& client, json& args) {
    return with_factor(args, [&](std::string password, std::string code, bool backup) {
        return client.delete_account(std::move(password), std::move(code), backup);
    });
}

json security_log(Client& client, json&) {
    auto events = client.security_log();
    if (!events) return account::reply::fail(events.error());
    // The list is put under a named key, so the reply stays an object, as in notifications.
    return account::reply::success({{"events", json(account::security::to_json(events.value()))}});
}

json notifications(Client& client, json&) {
    auto feed = client.notifications();
    if (!feed) return account::reply::fail(feed.error());
    return account::reply::success(
        {{"notifications", json(account::security::to_json(feed.value()))}});
}

}  // namespace

// Looks the name up in two tables that differ in where the client comes from. Signed-out commands
// use the one signing_in_client gives for the context and ignore the client argument; signed-in
// commands need that argument to hold a client. An empty return means that neither table has the
// name.
std::optional<json> run_signup_command(
    Context& context, const account::Result<std::shared_ptr<Client>, std::string>& client,
    const std::string& cmd, json& args) {
    using Handler = json (*)(Client&, json&);
    // A command belongs here only if it can work before sign-in, because these run without a test
    // of the client argument.
    static const std::map<std::string, Handler, std::less<>> signed_out = {
        {"sign_up", sign_up},
        {"verify_email", verify_email},
        {"confirm_totp", confirm_totp},
        {"resend", resend},
        {"finish_signup", finish_signup},
        {"reset_start", reset_start},
        {"reset_finish", reset_finish},
        {"feedback", feedback},
    };
    static const std::map<std::string, Handler, std::less<>> signed_in = {
        {"totp_setup", totp_setup},     {"totp_confirm", totp_confirm},
        {"totp_disable", totp_disable}, {"delete_account", delete_account},
        {"security_log", security_log}, {"notifications", notifications},
    };
    // This table is searched first, so a name entered in both would run as a signed-out command.
    if (const auto found = signed_out.find(cmd); found != signed_out.end()) {
        // held stays in scope until the handler returns, so the client it holds is there for the
        // whole command.
        auto held = signing_in_client(context);
        if (!held) return account::reply::fail(held.error());
        return found->second(*held.value(), args);
    }
    const auto found = signed_in.find(cmd);
    if (found == signed_in.end()) return std::nullopt;
    // Tested only after the name was found, so an unknown command gives an empty return even when
    // there is no client.
    if (!client) return account::reply::fail(Failure(client.error()));
    return found->second(*client.value(), args);
}

}  // namespace device_tool
