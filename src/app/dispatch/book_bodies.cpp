// book_open, book_status, book_setup, book_load, book_save and book_watch.
#include "app/dispatch/book_bodies.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/book_watch_task.h"
#include "account/records.h"
#include "account/secrets.h"
#include "app/dispatch/account_frame.h"
#include "app/dispatch/book_frame.h"
#include "app/shell/app_handle.h"

namespace app::dispatch {

using account::Client;
using nlohmann::json;

namespace {

// The application handle as one watch thread reaches it; null once the program has closed it.
struct WatchTarget {
    // Guards `app` and is held for the whole of an emit, so clearing the pointer waits for an
    // event that is being handed over.
    std::mutex lock;
    shell::AppHandle* app = nullptr;
};

// Guards the list that targets() returns. The function does not lock by itself, so a caller takes
// this first and keeps it while using the reference.
std::mutex targets_lock;
std::vector<std::weak_ptr<WatchTarget>>& targets() {
    // Weak pointers, so that the list does not keep a target alive once the watch callback that
    // owns it is gone.
    static std::vector<std::weak_ptr<WatchTarget>> all;
    return all;
}

std::shared_ptr<WatchTarget> watch_target(shell::AppHandle& app) {
    auto target = std::make_shared<WatchTarget>();
    target->app = &app;
    std::lock_guard held(targets_lock);
    auto& all = targets();
    // Dropping expired entries at each addition keeps the list from growing with every watch ever
    // started.
    std::erase_if(all, [](const auto& weak) { return weak.expired(); });
    all.push_back(target);
    return target;
}

}  // namespace

// The table that attach_all walks. It is built on the first call and lives until the program ends,
// so the returned reference stays valid.
const std::vector<std::pair<const char*, BookBody>>& book_bodies() {
    static const std::vector<std::pair<const char*, BookBody>> rows = {
        {"book_open", book_open},
        {"book_status", book_status},
        {"book_setup", book_setup},
        {"book_load", book_load},
        {"book_save", book_save},
        {"book_watch", book_watch},
        {"book_new_recovery", book_new_recovery},
        {"book_recovery_key", book_recovery_key},
        {"book_recovery_key_saved", book_recovery_key_saved},
        {"book_recover", book_recover},
        {"book_picture_get", book_picture_get},
        {"book_picture_put", book_picture_put},
        {"book_picture_delete", book_picture_delete},
        {"book_viewer_key", book_viewer_key},
        {"book_own_host_binding", book_own_host_binding},
    };
    return rows;
}

// Takes targets_lock first and then each target's lock. The emitting callback takes only its
// target's lock, so the two cannot wait on each other in a circle. Once this returns, the targets
// registered so far no longer reach the handle.
void close_book_watches() {
    std::lock_guard held(targets_lock);
    for (const auto& weak : targets()) {
        // An expired target has no callback left that could emit, so it is skipped.
        if (auto target = weak.lock()) {
            std::lock_guard emitting(target->lock);
            target->app = nullptr;
        }
    }
}

boost::asio::awaitable<Result> book_open(Call call) {
    const account_frame::Flow flow = [](Client& client) {
        // Made before anything waits, so that an identity change meanwhile shows in the check.
        const std::string owner = client.book_owner();
        auto me = client.me();
        if (!me) return account::reply::fail(me.error());
        // The call succeeded but nobody is signed in, which is answered as a failure because a
        // book needs an owner.
        if (!me.value()) return account::reply::fail(account::Failure(account::failure::kUnauthorized));
        // If the identity changed while me() ran, `owner` and `me` could belong to different
        // accounts. The check fails then, and the mixed pair is not sent.
        if (auto stale = client.check_book_owner(owner)) return account::reply::fail(*stale);
        return account::reply::success({{"owner", owner}, {"me", json(account::to_json(*me.value()))}});
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> book_status(Call call) {
    const std::string owner = call.args().text("owner");
    // The frame hands the flow a generation, and the client call is made for that generation
    // rather than for whoever is signed in by then.
    const book_frame::OwnedFlow flow = [](Client& client, uint64_t generation) {
        return account_frame::to_reply(client.book_status_at(generation));
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_setup(Call call) {
    const std::string owner = call.args().text("owner");
    const book_frame::OwnedFlow flow = [](Client& client, uint64_t generation) {
        // Setup comes first, so its failure returns before a recovery key is made. A failure of
        // the key step, in contrast, is answered after setup has already succeeded.
        if (auto failed = client.book_setup_at(generation)) return account::reply::fail(*failed);
        // The key is shown by book_recovery_key once the service holds its wrap.
        auto made = client.make_pending_recovery_at(generation, true);
        if (!made) return account::reply::fail(made.error());
        // The key itself is not part of the reply, so this copy is wiped as soon as the step has
        // succeeded.
        account::wipe(made.value());
        return account::reply::done();
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_load(Call call) {
    const std::string owner = call.args().text("owner");
    const book_frame::OwnedFlow flow = [](Client& client, uint64_t generation) {
        return account_frame::to_reply(client.book_load_at(generation));
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_save(Call call) {
    const std::string owner = call.args().text("owner");
    const int64_t expected = call.args().integer("expected");
    // Moved to avoid copying a whole book. Use this local from here on, not the argument.
    const json book = std::move(call.args().any("book"));
    const book_frame::OwnedFlow flow = [&](Client& client, uint64_t generation) {
        auto saved = client.book_save_at(generation, expected, book);
        if (!saved) return account::reply::fail(saved.error());
        return account::reply::success({{"version", saved.value()}});
    };
    co_return co_await book_frame::run(call, owner, flow);
}

boost::asio::awaitable<Result> book_watch(Call call) {
    const std::string owner = call.args().text("owner");
    account::Account& state = call.account();
    shell::AppHandle& app = call.app();
    const account_frame::Flow flow = [&](Client& client) {
        // Three outcomes: an error is answered as a failure, an empty value means there is nothing
        // to start, and a value is the watch to run.
        auto begun = client.begin_book_watch_owned(owner);
        if (!begun) return account::reply::fail(begun.error());
        if (!begun.value()) return account::reply::done();  // one runs for this generation
        // The client emits under its generation guard: the handle only queues the event for the
        // windows and never calls back into the client.
        auto target = watch_target(app);
        // The callback captures `target` by value, a shared pointer, because it can outlive this
        // command and its locals. That copy is also what keeps the entry in targets() from
        // expiring.
        account::book_watch(state, *begun.value(),
                            [target](std::string_view name, const json& payload) {
                                // Held across the check and the emit, so close_book_watches cannot
                                // clear the pointer between them. After it has, events are dropped
                                // silently.
                                std::lock_guard held(target->lock);
                                if (target->app) target->app->emit(name, payload);
                            });
        return account::reply::done();
    };
    co_return co_await account_frame::run(call, flow);
}

}  // namespace app::dispatch
