// The development tool's commands over one account client.
#include "commands.h"

#include <map>

#include "account/reply.h"
#include "password_steps.h"

namespace device_tool {
namespace {

using account::Client;
using account::Failure;
using account::Result;
using nlohmann::json;

// Shared by sign_in and me, so both put the account's fields straight into the reply object.
json me_reply(const Result<account::Me, Failure>& me) {
    if (!me) return account::reply::fail(me.error());
    return account::reply::success(json(account::to_json(me.value())));
}

// The name the device is registered under: "device" when given, else "test-host".
std::string device_name(const json& args) {
    return text_arg(args, "device").value_or("test-host");
}

// Signs in with a password in three client steps: sign_in_with_requirement yields a challenge,
// verify trades it for tokens, and commit_at stores them and gives the account for the reply. The
// three texts are taken first, so their copies in args are wiped even when the request is then
// refused. A missing code is no error here: it reaches verify as an empty text.
json sign_in_command(Context& context, json& args) {
    const TextArg email = take_text(args, "email"), password = take_text(args, "password"),
                  code = take_text(args, "code");
    // The test below asks whether the optional is empty, not whether the flag is false. A left-out
    // backup gives false and passes, while "backup": "yes" gives none and ends as bad-request.
    const auto backup = flag_arg(args, "backup");
    if (!email.present || !password.present || !backup) return account::reply::fail(bad_request());
    // Comes after the argument check, so a malformed request never starts a storage retry.
    auto held = signing_in_client(context);
    if (!held) return account::reply::fail(held.error());
    Client& client = *held.value();
    client.set_device_name(device_name(args));
    auto signed_in = client.sign_in_with_requirement(email.text, password.text);
    if (!signed_in) return account::reply::fail(signed_in.error());
    // Read before verify and handed to commit_at afterwards, which ties the commit to the identity
    // as it stood before the tokens were requested. Reading it after verify would lose that tie.
    auto generation = client.identity_epoch();
    if (!generation) return account::reply::fail(generation.error());
    auto tokens = client.verify(signed_in.value().challenge, code.text, *backup);
    if (!tokens) return account::reply::fail(tokens.error());
    return me_reply(client.commit_at(generation.value(), std::move(tokens).value()));
}

// Answers done even when there is no client, so signing out while signed out is not a failure.
json sign_out(Context& context, json&) {
    // First, so that a storage retry begun before cannot install a client after it.
    context.account.cancel_storage_retry();
    if (auto client = context.account.client()) client->sign_out();
    return account::reply::done();
}

// The client's result has two layers: a failure is passed on as it is, while a success that holds
// no account becomes the unauthorized failure.
json me(Client& client, json&) {
    auto found = client.me();
    if (!found) return account::reply::fail(found.error());
    if (!found.value()) return account::reply::fail(Failure(account::failure::kUnauthorized));
    return me_reply(std::move(*found.value()));
}

// Gives the handle that generation_of falls back on when a book command carries no "owner".
json book_owner(Client& client, json&) {
    return account::reply::success({{"owner", client.book_owner()}});
}

json book_status(Client& client, json& args) {
    auto generation = generation_of(client, args);
    if (!generation) return account::reply::fail(generation.error());
    return account::reply::reply(client.book_status_at(generation.value()));
}

json recovery_reply(const Result<std::string, Failure>& made) {
    if (!made) return account::reply::fail(made.error());
    return account::reply::success({{"recovery", made.value()}});
}

// Runs both steps on the one generation read at the start, and makes the recovery key only after
// the setup succeeded. The true passed here is what separates this call from the one in
// recovery_make.
json book_setup(Client& client, json& args) {
    auto generation = generation_of(client, args);
    if (!generation) return account::reply::fail(generation.error());
    if (auto failed = client.book_setup_at(generation.value()))
        return account::reply::fail(*failed);
    return recovery_reply(client.make_pending_recovery_at(generation.value(), true));
}

json book_load(Client& client, json& args) {
    auto generation = generation_of(client, args);
    if (!generation) return account::reply::fail(generation.error());
    return account::reply::reply(client.book_load_at(generation.value()));
}

json book_save(Client& client, json& args) {
    auto generation = generation_of(client, args);
    if (!generation) return account::reply::fail(generation.error());
    const auto version = args.find("version");
    const auto book = args.find("book");
    // The JSON library counts unsigned numbers as integers too, so the range needs its own test:
    // 9223372036854775808 is one above INT64_MAX and would turn negative in the int64_t conversion
    // below. Negative versions pass this check, and book may be of any JSON type, as long as it is
    // there.
    if (version == args.end() || !version->is_number_integer() || book == args.end() ||
        (version->is_number_unsigned() && version->get<uint64_t>() > uint64_t{INT64_MAX})) {
        return account::reply::fail(bad_request());
    }
    auto saved = client.book_save_at(generation.value(), version->get<int64_t>(), *book);
    if (!saved) return account::reply::fail(saved.error());
    return account::reply::success({{"version", saved.value()}});
}

json recovery_make(Client& client, json& args) {
    auto generation = generation_of(client, args);
    if (!generation) return account::reply::fail(generation.error());
    return recovery_reply(client.make_pending_recovery_at(generation.value(), false));
}

json recovery_saved(Client& client, json& args) {
    auto generation = generation_of(client, args);
    // Taken before the generation is checked, so that the key in args is wiped even when
    // generation_of failed. If both are wrong, the generation's failure is the one answered.
    TextArg key = take_text(args, "key");
    if (!generation) return account::reply::fail(generation.error());
    if (!key.present) return account::reply::fail(bad_request());
    return done(client.recovery_saved_at(generation.value(), std::move(key.text)));
}

json recover(Client& client, json& args) {
    auto generation = generation_of(client, args);
    // Same order as in recovery_saved: the key leaves args before any early return.
    TextArg key = take_text(args, "key");
    if (!generation) return account::reply::fail(generation.error());
    if (!key.present) return account::reply::fail(bad_request());
    return done(client.recover_at(generation.value(), std::move(key.text)));
}

using Handler = json (*)(Client&, json&);
using AccountHandler = json (*)(Context&, json&);

// Commands that must work while there is no client, so they get the context instead: sign_in and
// qr_start obtain a client through signing_in_client, and sign_out has a storage retry to cancel.
const std::map<std::string, AccountHandler, std::less<>>& account_handlers() {
    static const std::map<std::string, AccountHandler, std::less<>> table = {
        {"sign_in", sign_in_command},
        {"sign_out", sign_out},
        {"qr_start",
         [](Context& context, json& args) {
             auto client = signing_in_client(context);
             if (!client) return account::reply::fail(client.error());
             return qr_start_command(client.value(), args);
         }},
    };
    return table;
}

// Commands that need an existing client. They take it by reference, so run_command has to check
// the client before it calls one.
const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"me", me},
        {"book_owner", book_owner},
        {"book_status", book_status},
        {"book_setup", book_setup},
        {"book_load", book_load},
        {"book_save", book_save},
        {"recovery_make", recovery_make},
        {"recovery_saved", recovery_saved},
        {"recover", recover},
    };
    return table;
}

}  // namespace

Result<std::shared_ptr<Client>, Failure> signing_in_client(Context& context) {
    account::Account& state = context.account;
    // The retry reports only whether it failed; the client itself is read from the state
    // afterwards.
    if (auto failed = state.retry_storage_at(state.storage_retry_generation(), context.cache))
        return Failure(*failed);
    auto client = account::client(state);
    if (!client) return Failure(client.error());
    return client.value();
}

// Looks the name up in a fixed order: the account handlers, the client handlers, then the four
// families, where the first one that answers ends the search. A name added to two places is
// therefore served by the earlier one.
json run_command(Context& context, const std::string& cmd, json& args) {
    if (const auto found = account_handlers().find(cmd); found != account_handlers().end())
        return found->second(context, args);
    // Fetched after the account handlers had their turn, and a missing client is not yet a
    // failure: its error text is kept and answered only once a command that needs the client is
    // found.
    auto client = account::client(context.account);
    const auto found = handlers().find(cmd);
    if (found != handlers().end()) {
        if (!client) return account::reply::fail(Failure(client.error()));
        return found->second(*client.value(), args);
    }
    // Each family returns none for a foreign name, which passes the command on; a failure reply
    // counts as an answer and stops here.
    if (auto answered = run_device_command(context, client, cmd, args)) return *answered;
    if (auto answered = run_signup_command(context, client, cmd, args)) return *answered;
    if (auto answered = run_session_command(client, cmd, args)) return *answered;
    if (auto answered = run_assist_command(context, client, cmd, args)) return *answered;
    return account::reply::fail(Failure("unknown-command"));
}

}  // namespace device_tool
