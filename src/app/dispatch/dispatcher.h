#pragma once
// The command dispatcher: the one handler of the pages' application commands. It routes a name
// to its table row, then runs the row's body with the call's context and checked arguments:
// on the calling (main) thread for rows marked main, as a task on the runtime for the others.
// Every call it takes is answered exactly once.
//
// Entry point: the shell's bridge hands each invocation to `dispatch` (see `handler()`), on the
// main thread. False means the name is no command, or its row has no body yet; the bridge then
// rejects the call with "Command {name} not found".
#include <array>
#include <functional>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "app/dispatch/call.h"
#include "app/dispatch/runtime.h"
#include "app/shell/bridge.h"

namespace app::dispatch {

// A body of a main row: runs on the main thread with the call borrowed.
using SyncBody = std::function<Result(Call&)>;
// A body of a runtime row: a task that owns its call.
using AsyncBody = std::function<boost::asio::awaitable<Result>(Call)>;

class Dispatcher {
  public:
    // The context and the runtime must outlive the dispatcher, and the runtime's tasks must end
    // (Runtime::join) before it goes.
    Dispatcher(Context context, Runtime& runtime);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Attaches the body of a command, before the first call. A name that is no command, a body of
    // the other route, or a second body for one command is a fault of the assembly and aborts.
    void attach(std::string_view name, SyncBody body);
    void attach(std::string_view name, AsyncBody body);
    bool attached(std::string_view name) const;

    // Takes the invocation (moving it out) and answers it, now or from its task; false, leaving
    // the invocation untouched, for an unknown name or a row without a body.
    bool dispatch(shell::Invocation& invocation);
    // `dispatch` as the bridge's handler.
    shell::Bridge::Handler handler() {
        return [this](shell::Invocation& call) { return dispatch(call); };
    }

    const Context& context() const { return context_; }

  private:
    using Body = std::variant<std::monostate, SyncBody, AsyncBody>;
    size_t row_for_attach(std::string_view name, Runs runs) const;
    void run_main(const Row& row, const SyncBody& body, shell::Invocation& invocation);
    static boost::asio::awaitable<void> run_task(const Dispatcher* self, size_t index,
                                                 shell::Resolver resolver, Call call);

    Context context_;
    Runtime& runtime_;
    std::array<Body, kCommandCount> bodies_;
};

}  // namespace app::dispatch
