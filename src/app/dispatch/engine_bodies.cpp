// The engine commands' bodies over the engine binding.
#include "app/dispatch/engine_bodies.h"

#include "account/secrets.h"
#include "engine/device_grants.h"
#include "engine/incoming/answer.h"
#include "engine/incoming/help_answer.h"
#include "engine/native/connect.h"
#include "engine/native/host_commands.h"
#include "engine/native/host_start.h"
#include "engine/native/reveal.h"
#include "engine/native/view_close.h"
#include "engine/native/view_commands.h"

namespace app::dispatch {
namespace {

// Connects the engine commands to the engine's functions and turns their outcomes into a Result:
// value_of passes on a value or error text, and done maps a step without a value to null or its
// error. Short commands run directly on the main thread. The others are tasks that move their
// blocking work to the pool, where the step borrows the call from the waiting task. The commands
// read their own arguments or pass the whole payload on for the engine to read.
Result value_of(engine::Result<nlohmann::json> result) {
    if (!result) return engine::Error{result.error()};
    return std::move(result).value();
}

// The connect's request from the checked arguments; the password's only copy is a secret text
// once read, and the payload's one is wiped.
engine::ConnectRequest connect_request(Call& call) {
    Args args = call.args();
    engine::ConnectRequest r;
    r.address = args.text("address");
    if (args.given("password")) {
        // A reference into the payload, not a copy, so that the wipe below clears the payload's
        // own text.
        std::string& password = args.text("password");
        r.password.emplace(password);
        account::wipe(password);
    }
    r.relay = args.opt_flag("relay").value_or(false);
    if (const auto* pair = args.opt_object("pair")) {
        // A missing member or one that is no string becomes an empty text instead of an exception:
        // a pair holding only "secret" gets an empty host_key.
        const auto text = [&](const char* key) {
            const auto it = pair->find(key);
            return it != pair->end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        r.pair = engine::PairArg{text("secret"), text("host_key")};
    }
    r.agent = args.opt_text("agent");
    r.computer = args.opt_text("computer");
    // The channel is held by the callback itself, so progress can be sent after args is gone.
    // Without a channel, progress is dropped.
    r.progress = [channel = args.channel("onState")](const nlohmann::json& progress) {
        if (channel) channel->send(progress);
    };
    return r;
}

}  // namespace

Result engine_view_command(Call& call) {
    // The command's own name picks the view command, so this one body can serve several rows. An
    // empty outer value means the name is unknown; a failure of a known command is inside it.
    auto out = engine::view_command(call.binding(), std::string(call.name()), call.payload(),
                                    call.context().main_window);
    if (!out) return engine::Error{"unknown command"};
    return value_of(std::move(*out));
}

Result engine_ask_permission(Call& call) {
    return done(engine::engine_ask_permission(call.app(), call.args().text("kind")));
}

Result engine_end_session(Call& call) {
    return done(engine::engine_end_session(call.engine()));
}

Result engine_host_start(Call& call) {
    return value_of(engine::engine_host_start(call.binding()));
}

// The stop reports no outcome, so the page gets null once it returns.
Result engine_host_stop(Call& call) {
    engine::stop(call.binding());
    return nlohmann::json(nullptr);
}

Result engine_pair_address(Call& call) {
    return value_of(engine::engine_pair_address(call.args().text("secret")));
}

Result engine_reveal_log(Call& call) {
    return done(engine::engine_reveal_log(call.app()));
}

Result engine_reveal_saved(Call& call) {
    return done(engine::engine_reveal_saved(call.app(), call.args().text("path")));
}

boost::asio::awaitable<Result> engine_answer(Call call) {
    // Read before the way of answering is chosen, so malformed arguments are rejected alike for
    // remote help and for an ordinary session.
    auto args = engine::incoming::answer_args(call.payload());
    if (!args) co_return engine::Error{args.error()};
    // Remote help awaits the service and the pill on this task; the ordinary answer waits on the
    // engine thread's report.
    if (engine::incoming::served_session(call.engine())) {
        co_return done(co_await engine::incoming::answer_help(
            call.engine(), std::move(args).value(), engine::incoming::system_help_seams()));
    }
    // The references stay valid because this task is suspended, with call and args in its frame,
    // until the pool step has finished.
    co_return co_await call.blocking([&call, &args] {
        return done(engine::incoming::answer_ordinary(call.engine(), std::move(args).value()));
    });
}

boost::asio::awaitable<Result> engine_connect(Call call) {
    // Built before the pool step, so the payload's password is already wiped while the connect
    // blocks.
    engine::ConnectRequest request = connect_request(call);
    // The connect blocks until the view is open, and the viewer's start needs the main thread.
    co_return co_await call.blocking([&call, &request]() -> Result {
        // The request is moved on, which leaves this task without another copy of the password.
        auto opened = engine::connect_native(call.binding(), std::move(request));
        if (!opened) return engine::Error{opened.error()};
        return nlohmann::json(opened.value());
    });
}

boost::asio::awaitable<Result> engine_close(Call call) {
    // The id is read inside the pool step, from the call this task keeps alive.
    co_return co_await call.blocking([&call] {
        return done(
            engine::assistance::close_view_id(call.binding(), call.args().text("id"), nullptr));
    });
}

boost::asio::awaitable<Result> engine_device_grants(Call call) {
    co_return co_await call.blocking(
        [&call] { return value_of(engine::device_grants::engine_device_grants(call.binding())); });
}

boost::asio::awaitable<Result> engine_set_device_grant(Call call) {
    // The payload goes over whole; a failure comes back as error text and rejects the page's call.
    co_return co_await call.blocking([&call] {
        return value_of(
            engine::device_grants::engine_set_device_grant(call.binding(), call.payload()));
    });
}

}  // namespace app::dispatch
