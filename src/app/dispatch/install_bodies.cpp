// The installer commands: the client argument read, the environment built, the work handed to the
// blocking pool.
#include "app/dispatch/install_bodies.h"

#include <exception>

#include "mcp/install/env.h"
#include "mcp/install/install.h"

namespace app::dispatch {
namespace {

namespace install = mcp::install;
using Changes = install::Outcome<std::vector<install::Change>>;

// Written by hand and not derived from client_of, so a change to the names accepted there has to
// be repeated here.
constexpr const char* kClientChoices =
    "expected one of `claude-code`, `claude-desktop`, `codex`, `cursor`, `openclaw`";

// Runs one installer step on the pool; an exception it throws fails the command with its text.
template <class F>
boost::asio::awaitable<Result> on_pool(Call& call, F step) {
    // The job refers to the step in this coroutine's frame, and the step refers to locals of its
    // caller; both frames stay suspended until the job is done.
    co_return co_await call.blocking([&step]() -> Result {
        try {
            return step();
        } catch (const std::exception& e) {
            // Caught inside the job, so the failure comes back as an ordinary Result and the
            // callers need no handler of their own.
            return engine::Error{std::string("the installer task failed: ") + e.what()};
        }
    });
}

// The two outcomes of an operation become the two kinds of Result: a fault's text as the error,
// the list of changes as JSON.
Result reply_of(const Changes& changes) {
    if (const auto* fault = std::get_if<install::Fault>(&changes)) return engine::Error{fault->text};
    return nlohmann::json(install::to_json(std::get<std::vector<install::Change>>(changes)));
}

using Operation = Changes (*)(const install::Env&, install::Client);

// The shared body of preview, install and uninstall, which differ only in the operation passed.
// The client is checked first, then the environment, and only then is a pool job started.
boost::asio::awaitable<Result> client_command(Call call, Operation operation) {
    const auto client = install::client_of(call.args().text("client"));
    if (!client) {
        // For the client "vim" the detail begins with: unknown variant `vim`, expected one of
        // `claude-code`.
        Result refused = call.bad_arg(
            "client", std::string("unknown variant `") + call.args().text("client") + "`, " +
                          kClientChoices);
        co_return refused;
    }
    auto env = mcp::install_env();
    if (auto* fault = std::get_if<install::Fault>(&env)) co_return engine::Error{fault->text};
    // Moved out of the variant into a local of this frame, because the step on the pool reads it
    // by reference.
    const install::Env ready = std::get<install::Env>(std::move(env));
    const install::Client chosen = *client;
    auto step = [&ready, chosen, operation] { return reply_of(operation(ready, chosen)); };
    co_return co_await on_pool(call, step);
}

}  // namespace

boost::asio::awaitable<Result> mcp_clients(Call call) {
    auto env = mcp::install_env();
    if (auto* fault = std::get_if<install::Fault>(&env)) co_return engine::Error{fault->text};
    const install::Env ready = std::get<install::Env>(std::move(env));
    // One array entry for each target, in the order targets gives them; no targets gives an empty
    // array, not null.
    auto step = [&ready]() -> Result {
        auto list = nlohmann::ordered_json::array();
        for (const auto& target : install::targets(ready)) list.push_back(install::to_json(target));
        return nlohmann::json(list);
    };
    co_return co_await on_pool(call, step);
}

boost::asio::awaitable<Result> mcp_install_preview(Call call) {
    // Not a coroutine itself: the call is moved into client_command's by-value parameter and so
    // lives in that coroutine's frame after this function has returned.
    return client_command(std::move(call), &install::plan);
}

boost::asio::awaitable<Result> mcp_install(Call call) {
    return client_command(std::move(call), &install::apply);
}

boost::asio::awaitable<Result> mcp_uninstall(Call call) {
    return client_command(std::move(call), &install::remove);
}

// A fault is answered as the text itself and not as an error, so the reply is a string in every
// case, as this command's row in the table declares.
Result mcp_snippet(Call&) {
    // On the main thread: only the program's own path, nothing that may wait.
    auto bin = mcp::install_bin();
    if (auto* fault = std::get_if<install::Fault>(&bin)) return nlohmann::json(fault->text);
    // Only the program's path is filled in; the other fields keep their defaults, so the snippet
    // must not depend on them.
    install::Env env;
    env.bin = std::get<install::fs::path>(bin);
    auto text = install::snippet(env);
    if (auto* fault = std::get_if<install::Fault>(&text)) return nlohmann::json(fault->text);
    return nlohmann::json(std::get<std::string>(text));
}

}  // namespace app::dispatch
