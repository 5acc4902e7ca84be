// Routing and answering of the pages' commands.
#include "app/dispatch/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "app/dispatch/args.h"

namespace app::dispatch {
namespace {

// Routes a page's call to its row and sees that it gets an answer. A main row runs at once on the
// calling thread; a runtime row is spawned as a task that owns its Call. Both paths first ask
// refusal, then run the body and pass its Result to answer, which resolves or rejects. A body that
// throws is turned into a rejection: by the catch in run_main, or by the completion handler given
// to co_spawn.
void answer(const shell::Resolver& resolver, const Result& result) {
    if (result)
        resolver.resolve(result.value());
    else
        resolver.reject(nlohmann::json(result.error()));
}

// Why a call cannot run its body: its context or its arguments; none when both read.
std::optional<std::string> refusal(const Row& row, const Context& context,
                                   const nlohmann::json& payload) {
    // The context comes first, so a call with both a missing state and bad arguments reports the
    // state.
    if (auto missing = check_context(row, context)) return missing;
    return check_args(row, payload);
}

// The page learns only the command's name, as in "command book_load failed"; the exception's own
// text is not passed on.
std::string failed_text(std::string_view name) {
    return "command " + std::string(name) + " failed";
}

}  // namespace

Dispatcher::Dispatcher(Context context, Runtime& runtime)
    : context_(std::move(context)), runtime_(runtime) {}

size_t Dispatcher::row_for_attach(std::string_view name, Runs runs) const {
    const auto index = route(name);
    const char* fault = nullptr;
    // The unknown name must be tested first, since the later tests use the index.
    if (!index)
        fault = "is no command";
    else if (rows()[*index].runs != runs)
        fault = "runs on the other route";
    else if (!std::holds_alternative<std::monostate>(bodies_[*index]))
        fault = "has a body already";
    if (fault != nullptr) {
        std::fprintf(stderr, "attach: %.*s %s\n", int(name.size()), name.data(), fault);
        std::abort();
    }
    return *index;
}

void Dispatcher::attach(std::string_view name, SyncBody body) {
    bodies_[row_for_attach(name, Runs::main)] = std::move(body);
}

void Dispatcher::attach(std::string_view name, AsyncBody body) {
    bodies_[row_for_attach(name, Runs::runtime)] = std::move(body);
}

bool Dispatcher::attached(std::string_view name) const {
    const auto index = route(name);
    return index && !std::holds_alternative<std::monostate>(bodies_[*index]);
}

bool Dispatcher::dispatch(shell::Invocation& invocation) {
    const auto index = route(invocation.name);
    // Both false returns come before the invocation is moved, so the bridge can still reject the
    // call itself.
    if (!index) return false;
    const Row& row = rows()[*index];
    const Body& body = bodies_[*index];
    if (const auto* sync = std::get_if<SyncBody>(&body)) {
        run_main(row, *sync, invocation);
        return true;
    }
    if (!std::holds_alternative<AsyncBody>(body)) return false;
    // Copied before the invocation is moved into the Call: the task and the completion handler
    // each need a resolver of their own.
    shell::Resolver resolver = invocation.resolver;
    boost::asio::co_spawn(
        runtime_.executor(),
        run_task(this, *index, resolver,
                 Call(context_, row, runtime_.blocking(), std::move(invocation))),
        [resolver, name = row.name](std::exception_ptr failed) {
            // A body that throws is a fault; the page still gets its one answer.
            if (failed) resolver.reject(failed_text(name));
        });
    return true;
}

void Dispatcher::run_main(const Row& row, const SyncBody& body, shell::Invocation& invocation) {
    Call call(context_, row, runtime_.blocking(), std::move(invocation));
    // Taken from the call, because the invocation passed in has just been moved from.
    const shell::Resolver& resolver = call.invocation().resolver;
    if (auto refused = refusal(row, context_, call.payload())) {
        resolver.reject(nlohmann::json(*refused));
        return;
    }
    try {
        answer(resolver, body(call));
    } catch (const std::exception&) {
        resolver.reject(failed_text(row.name));
    }
}

boost::asio::awaitable<void> Dispatcher::run_task(const Dispatcher* self, size_t index,
                                                  shell::Resolver resolver, Call call) {
    // The task gets an index and looks up the row and the body itself; its resolver and call are
    // held by value, since dispatch has returned by the time it may run.
    const Row& row = rows()[index];
    if (auto refused = refusal(row, self->context_, call.payload())) {
        resolver.reject(nlohmann::json(*refused));
        co_return;
    }
    const auto& body = std::get<AsyncBody>(self->bodies_[index]);
    // The body takes the call, invocation included, so the answer goes through the separate
    // resolver.
    answer(resolver, co_await body(std::move(call)));
}

}  // namespace app::dispatch
