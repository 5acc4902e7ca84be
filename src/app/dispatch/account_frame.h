#pragma once
// The frame every account command runs in, on the dispatcher's runtime:
//
//   1. the dispatcher has read the arguments (nothing runs on a bad one);
//   2. a command that begins an explicit sign-in first runs the credential storage retry
//      (`retry_storage`), and fails the call with its text;
//   3. the account client is taken from the account state (`client`); without one the call
//      fails with the state's text ("account storage awaits explicit sign-in", ...);
//   4. the flow runs on the blocking pool, never on a runtime worker: account flows wait on the
//      service (up to 20 s), on Argon2id and on keychain prompts, and a stalled one must not hold
//      up the others;
//   5. its outcome is answered as the reply object (`account::reply`): a failure of the flow is
//      still a successful call.
//
// `run` is steps 3 to 5, `run_signing_in` steps 2 to 5. A flow takes the account::Client& and
// answers the reply object (`to_reply` makes it of a client step's outcome).
//
// The bodies keep their arguments and the flow in named locals of their task and hand references
// on: no object with a destructor is made inside a co_await expression, where GCC 12 destroys
// some twice.
//
// Secrets among the arguments (passwords, codes) are taken with `take_secret`: the payload's
// text is wiped at once, the copy when the last holder goes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/client.h"
#include "account/reply.h"
#include "account/state.h"
#include "app/dispatch/call.h"

namespace app::dispatch::account_frame {

// The call's account state, or the dispatcher's text for a state that is not registered.
engine::Result<account::Account*> state(const Call& call);

// Step 3: the client, or the text that fails the call.
engine::Result<std::shared_ptr<account::Client>> client(const Call& call);

// The credential storage retry of auth_retry_storage and of step 2: reads the retry generation,
// then, on the blocking pool, makes the shell's cache folder and runs Account::retry_storage_at.
// None when the client is installed (or already was, or another retry installed it first), else
// the text that fails the call.
boost::asio::awaitable<std::optional<std::string>> retry_storage(Call& call);

// A secret argument: the text is copied out and the payload's text wiped.
using Secret = std::shared_ptr<const std::string>;
Secret take_secret(Call& call, std::string_view key);

// The reply object of a flow's outcome.
inline nlohmann::json to_reply(const std::optional<account::Failure>& failed) {
    return failed ? account::reply::fail(*failed) : account::reply::done();
}
template <class T>
nlohmann::json to_reply(account::Result<T, account::Failure> outcome) {
    return account::reply::reply(std::move(outcome));
}

// {"ok": true, "backupCodes": [...]}: the codes are passed through, and wiped here.
nlohmann::json backup_codes_reply(account::Result<std::vector<std::string>, account::Failure> codes);

using Flow = std::function<nlohmann::json(account::Client&)>;

// Steps 3 to 5.
boost::asio::awaitable<Result> run(Call& call, const Flow& flow);
// Steps 2 to 5: the commands that begin an explicit sign-in.
boost::asio::awaitable<Result> run_signing_in(Call& call, const Flow& flow);

}  // namespace app::dispatch::account_frame
