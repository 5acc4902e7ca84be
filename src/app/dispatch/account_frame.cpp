// The account command frame's steps that are not templates.
#include "app/dispatch/account_frame.h"

#include <filesystem>
#include <system_error>

#include "account/secrets.h"
#include "app/shell/app_handle.h"

namespace app::dispatch::account_frame {
namespace {

// Runs the account commands: the account is found in the call's context, the client is taken from
// it, and the flow is run on the blocking pool. An explicit sign-in first retries the credential
// storage, so that the client can be there by the time it is taken. A failure before the flow
// fails the call; whatever the flow returns is the reply, its own failures included. Secrets and
// backup codes are wiped where they are copied.
constexpr std::string_view kWorkerFailed = "credential storage retry worker failed: ";

// The shell's cache folder, made when missing (owner only); the text when it cannot be.
engine::Result<std::filesystem::path> cache_folder(const shell::AppHandle& app) {
    const shell::Folder folder = app.folders().cache;
    // The shell may have no cache folder to offer; its own text is then passed on.
    if (!folder.ok()) return engine::Error{folder.error};
    std::error_code failed;
    const std::filesystem::path path(folder.path);
    const bool made = std::filesystem::create_directories(path, failed);
    // A path that exists already makes nothing and may report no error, even when it is a file, so
    // its kind is checked too. The last test keeps an error of is_directory itself from being
    // overwritten.
    if (!failed && !std::filesystem::is_directory(path, failed) && !failed)
        failed = std::make_error_code(std::errc::not_a_directory);
    if (failed)
        return engine::Error{"cannot make the cache folder " + folder.path + ": " + failed.message()};
    // Only a folder made just now is narrowed to its owner; one that was there keeps its
    // permissions. An error here is not looked at again, so it does not fail the step.
    if (made) std::filesystem::permissions(path, std::filesystem::perms::owner_all, failed);
    return path;
}

}  // namespace

engine::Result<account::Account*> state(const Call& call) {
    if (call.context().account == nullptr)
        return engine::Error{"state `Account` is not managed for command `" +
                             std::string(call.name()) + "`"};
    return call.context().account;
}

engine::Result<std::shared_ptr<account::Client>> client(const Call& call) {
    auto held = state(call);
    if (!held) return engine::Error{held.error()};
    auto taken = account::client(*held.value());
    if (!taken) return engine::Error{taken.error()};
    return std::move(taken).value();
}

boost::asio::awaitable<std::optional<std::string>> retry_storage(Call& call) {
    auto held = state(call);
    if (!held) co_return held.error();
    account::Account* account = held.value();
    const shell::AppHandle* app = call.context().app;
    if (app == nullptr) co_return "state `application` is not managed for command `" +
                                  std::string(call.name()) + "`";
    // Read before the worker starts: a sign-out from now on cancels this retry.
    const uint64_t generation = account->storage_retry_generation();
    // A worker that fails is caught on its own thread: nothing of it outlives the step there.
    std::optional<std::string> outcome =
        co_await call.blocking([account, app, generation]() -> std::optional<std::string> {
            try {
                auto folder = cache_folder(*app);
                if (!folder) return folder.error();
                auto refused = account->retry_storage_at(generation, folder.value());
                // Another retry installed a client between this one's checks: it is there all
                // the same.
                if (refused == account::kAlreadyReady) return std::nullopt;
                return refused;
            } catch (const std::exception& e) {
                return std::string(kWorkerFailed) + e.what();
            } catch (...) {
                return std::string(kWorkerFailed) + "unknown failure";
            }
        });
    co_return outcome;
}

boost::asio::awaitable<Result> run(Call& call, const Flow& flow) {
    auto taken = client(call);
    if (!taken) co_return engine::Error{taken.error()};
    // This shared pointer keeps the client alive for the whole flow, even if the account lets go
    // of it meanwhile.
    const std::shared_ptr<account::Client> held = std::move(taken).value();
    // The worker gets references to `held` and `flow`. That holds because this coroutine waits
    // here until the worker is done, and the caller keeps `flow` in a named local.
    nlohmann::json reply = co_await call.blocking([&held, &flow] { return flow(*held); });
    co_return Result(std::move(reply));
}

boost::asio::awaitable<Result> run_signing_in(Call& call, const Flow& flow) {
    // A text means the retry failed: the call ends with it, and neither the client nor the flow is
    // touched.
    if (auto refused = co_await retry_storage(call)) co_return engine::Error{*refused};
    co_return co_await run(call, flow);
}

nlohmann::json backup_codes_reply(account::Result<std::vector<std::string>, account::Failure> codes) {
    if (!codes) return account::reply::fail(codes.error());
    nlohmann::json answer = {{"backupCodes", codes.value()}};
    // The JSON answer holds copies of its own, so the originals can be wiped only after it is
    // built. Wiping them earlier would send the page blank codes.
    for (std::string& one : codes.value()) account::wipe(one);
    return account::reply::success(std::move(answer));
}

Secret take_secret(Call& call, std::string_view key) {
    std::string& text = call.args().text(key);
    // The deleter wipes the copy before freeing it, whichever holder is the last to go, so a flow
    // needs no wiping of its own on any return path.
    auto copy = std::shared_ptr<std::string>(new std::string(text), [](std::string* secret) {
        account::wipe(*secret);
        delete secret;
    });
    // Comes after the copy. The argument is spent from here on: the same key must not be taken a
    // second time.
    account::wipe(text);
    return copy;
}

}  // namespace app::dispatch::account_frame
