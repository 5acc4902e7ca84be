/*
 * Binds the remote-help engine to the application by filling its road structures with callbacks.
 * The end road is the base: the general roads build a new one on request, and the start road
 * begins with one and adds identity, signing, host and watch steps. Blocking work goes to the
 * pool, window and host launch work is posted to the application, and background work prefers the
 * services' runtime over the given executor. The callbacks keep raw pointers to the pool, binding,
 * shell, application and account, so these must outlive the roads.
 */
#include "app/dispatch/assistance_roads.h"

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "account/state.h"
#include "app/config.h"
#include "app/desktop_incoming.h"
#include "app/hop.h"
#include "app/shell/shell.h"
#include "app/shell/window.h"
#include "engine/assistance/close_outgoing.h"
#include "engine/assistance/disk_sign.h"
#include "engine/native/host_start.h"
#include "engine/native/host_system.h"
#include "engine/native/text.h"
#include "zn/zn.h"

namespace app::dispatch {
namespace {

using engine::assistance::Session;

// The temporary host, launched on the main thread under the host lock unless the start was
// cancelled meanwhile.
boost::asio::awaitable<std::optional<std::optional<std::string>>> launch_on_main(
    engine::Binding* binding, std::shared_ptr<Session> session) {
    std::function<bool(std::function<void()>)> submit = [binding](std::function<void()> job) {
        return !binding->app.post(std::move(job));
    };
    // The cancel flag is read inside the posted step, not before posting, so a cancel that arrives
    // while the step waits in the queue still prevents the launch.
    auto step = [binding, session]() -> std::optional<std::string> {
        if (binding->engine.assistance_end_requested.load())
            return std::string(engine::assistance::kCancelled);
        // The lock is held until the step returns, so the slot stays locked for the whole launch.
        auto slot = binding->engine.host.lock();
        auto launched = engine::launch_host(*binding, *slot, session->folder(),
                                            engine::assistance::temporary_host_settings(),
                                            std::nullopt, session);
        if (!launched) return launched.error();
        // An empty inner value means the host was launched; a string there is the error or the
        // cancel code.
        return std::nullopt;
    };
    auto hopping = app::hop(submit, std::move(step));
    co_return co_await std::move(hopping);
}

// The pool and binding come as pointers because a coroutine's frame would keep a reference without
// keeping its object alive.
boost::asio::awaitable<std::optional<std::string>> close_outgoing_on(BlockingPool* pool,
                                                                     engine::Binding* binding) {
    auto closing = run_blocking(*pool, [binding] { return engine::assistance::close_outgoing(*binding); });
    co_return co_await std::move(closing);
}

}  // namespace

// Binding and app are dereferenced at once and must not be null. Shell and account may be null:
// their callbacks check for it when they run.
engine::assistance::EndRoad end_road_of(const Context& context, BlockingPool& pool,
                                        const boost::asio::any_io_executor& executor) {
    engine::assistance::EndRoad road{context.binding->engine, *context.app, {}, {}, {}, {}, {}, {}};
    BlockingPool* blocking = &pool;
    road.blocking = [blocking](std::function<std::optional<std::string>()> step) {
        return run_blocking(*blocking, std::move(step));
    };
    // Captured by value below, so the background callback does not depend on the context still
    // being there.
    const auto services = context.binding->services;
    road.background = [services, executor](std::function<void()> step) {
        // The choice is made at each call: a step goes to the runtime when the services name one,
        // otherwise to the caller's executor.
        if (services && services->runtime) {
            boost::asio::post(services->runtime, std::move(step));
        } else {
            boost::asio::post(executor, std::move(step));
        }
    };
    road.hide_pill = [executor](const std::string& id) {
        // Looked up when the pill is to be hidden, not when the road is built; without it there is
        // nothing to hide. The coroutine is detached, so the end does not wait for it.
        if (const auto desktop = desktop_incoming()) {
            boost::asio::co_spawn(executor, session_pill::hide_session_pill(desktop->pill(), id),
                                  boost::asio::detached);
        }
    };
    shell::Shell* windows = context.shell;
    shell::AppHandle* app = context.app;
    road.hide_main = [windows, app] {
        // Hiding is best effort: without a shell nothing is posted, and the result of the post is
        // ignored. The window is looked up inside the posted job, so one that has gone by then is
        // skipped.
        if (!windows) return;
        (void)app->post([windows] {
            if (auto* main = windows->window("main")) main->hide();
        });
    };
    account::Account* account = context.account;
    road.end_identity = [account](const account::TemporaryAccountIdentityHandle& handle)
        -> std::optional<std::string> {
        // With no account there is no store to end the identity in, so the end gets a failure text
        // and not a silent success.
        if (!account) return std::string("storage-unavailable");
        return account->end_temporary_identity(handle);
    };
    road.guest_root = [app]() -> std::optional<std::string> {
        // Without a usable cache folder there is no root at all, which keeps a path such as
        // "/temporary-assistance" at the top of the file system from being formed.
        const shell::Folder cache = app->folders().cache;
        if (!cache.ok()) return std::nullopt;
        return cache.path + "/temporary-assistance";
    };
    return road;
}

engine::assistance::Roads roads_of(const Context& context, BlockingPool& pool,
                                   const boost::asio::any_io_executor& executor) {
    engine::assistance::Roads roads;
    BlockingPool* blocking = &pool;
    // A factory, not a finished road: it holds its own copy of the context and builds a new end
    // road at each call.
    roads.end_road = [context, blocking, executor] { return end_road_of(context, *blocking, executor); };
    const auto services = context.binding->services;
    // Same preference as the end road's background steps, but settled once, when the roads are
    // built.
    roads.executor = services && services->runtime ? services->runtime : executor;
    roads.blocking = [blocking](std::function<void()> step) { blocking->submit(std::move(step)); };
    // Passes a null pointer when there are no services. The roads keep the timer's address, so the
    // timer has to outlive them.
    roads.timer = &engine::timer_of(services.get());
    shell::Shell* windows = context.shell;
    shell::AppHandle* app = context.app;
    // The exit request is posted to the application and not made on the calling thread; without a
    // shell it does nothing.
    roads.exit = [windows, app](int code) {
        if (!windows) return;
        (void)app->post([windows, code] { windows->request_exit(code); });
    };
    return roads;
}

engine::assistance::StartRoad start_road_of(const Context& context, BlockingPool& pool,
                                            const boost::asio::any_io_executor& executor,
                                            const engine::assistance::Roads& roads) {
    // The start carries a full end road of its own, beside the one that roads can build.
    engine::assistance::StartRoad road{end_road_of(context, pool, executor)};
    road.version = std::string(config::kVersion);
    // Fills 32 new bytes from libsodium's random generator at each call.
    road.random = [] {
        std::array<uint8_t, 32> bytes{};
        randombytes_buf(bytes.data(), bytes.size());
        return bytes;
    };
    account::Account* account = context.account;
    road.begin_identity = [account](const std::string& name)
        -> account::Result<account::TemporaryAccountIdentityHandle, std::string> {
        // Reported as an ordinary failure of the step, so a start without an account ends with a
        // code and does not dereference null.
        if (!account) return std::string(account::kTemporaryStorageUnavailable);
        return account->begin_temporary_identity(name);
    };
    road.host_key = [](const std::string& folder) -> std::optional<account::assistance::Key32> {
        // The key is read through a C interface, so the folder must first convert to a C path; a
        // failed conversion and a nonzero return both give no key, never a partly filled one.
        const auto path = engine::c_path(folder);
        if (!path) return std::nullopt;
        account::assistance::Key32 key{};
        if (zn_identity_public(path.value().c_str(), key.data()) != 0) return std::nullopt;
        return key;
    };
    road.api_url = [] { return config::api_url(); };
    road.computer_name = [] { return engine::computer_name(); };
    road.prepare = [](const account::assistance::Receiver::Setup& setup, const std::string& folder) {
        // The folder is copied into the signer because the receiver may call it after this
        // function's reference parameter is gone.
        return account::assistance::Receiver::prepare(setup, [folder](std::span<const uint8_t> message) {
            return engine::assistance::disk_sign(folder.c_str(), message);
        });
    };
    engine::Binding* binding = context.binding;
    BlockingPool* blocking = &pool;
    road.close_outgoing = [blocking, binding] { return close_outgoing_on(blocking, binding); };
    road.stop_host = [binding] { engine::stop_host(binding->engine); };
    road.launch = [binding](std::shared_ptr<Session> session) {
        return launch_on_main(binding, std::move(session));
    };
    // This callback and the watch below each hold a copy of roads, so the caller's object need not
    // outlive the start road.
    road.end_scoped = [roads](std::shared_ptr<Session> session) {
        engine::assistance::request_end_scoped(roads, std::move(session));
    };
    road.watch = [roads](std::shared_ptr<Session> session) {
        engine::assistance::watch(roads, session);
    };
    return road;
}

}  // namespace app::dispatch
