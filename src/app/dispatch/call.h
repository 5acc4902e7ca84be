#pragma once
// One routed command call as its body sees it: the invocation (moved in whole), the context items
// and the checked arguments, and the way to run a blocking step.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatch/args.h"
#include "app/dispatch/blocking_pool.h"
#include "app/dispatch/context.h"
#include "app/dispatch/table.h"
#include "app/shell/invocation.h"
#include "engine/native/result.h"

namespace shell {
class Window;
}

namespace app::dispatch {

// A body's answer: the JSON value that resolves the page's call, or the error text that rejects
// it (sent as a JSON string).
using Result = engine::Result<nlohmann::json>;

// A step that answers only its failure: null when it had none, else its error text.
Result done(const std::optional<std::string>& error);

class Call {
  public:
    Call(const Context& context, const Row& row, BlockingPool& blocking,
         shell::Invocation invocation)
        : context_(&context), row_(&row), blocking_(&blocking), invocation_(std::move(invocation)) {}
    Call(Call&&) = default;
    Call& operator=(Call&&) = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    std::string_view name() const { return row_->name; }
    const Row& row() const { return *row_; }
    // The calling window's label.
    const std::string& label() const { return invocation_.label; }
    shell::Invocation& invocation() { return invocation_; }
    // The whole payload, for bodies that read nested arguments themselves.
    nlohmann::json& payload() { return invocation_.args; }
    Args args() { return Args(*row_, invocation_); }

    // Context items. Each aborts when its state is not registered; the dispatcher has refused the
    // call before the body runs when the row names the item.
    shell::AppHandle& app() const;
    shell::Shell& shell() const;
    // The calling window, on the main thread only; null once it is gone.
    shell::Window* window() const;
    account::Account& account() const;
    Updates& updates() const;
    engine::Engine& engine() const;
    engine::Binding& binding() const;
    mcp::McpState& mcp() const;
    const Context& context() const { return *context_; }
    // The pool blocking() runs on, for steps that outlive the body's own awaits.
    BlockingPool& pool() const { return *blocking_; }

    // A body's own check of an argument (a narrower type or range), in the dispatcher's form:
    // "invalid args `{key}` for command `{name}`: {what}".
    engine::Error bad_arg(std::string_view key, std::string_view what) const;

    // Runs `step` on the blocking pool and resumes this call's task with its value. For bodies on
    // the runtime: keychain, file writes, native calls under a lock, waits on the engine.
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F step) {
        return run_blocking(*blocking_, std::move(step));
    }

  private:
    const Context* context_;
    const Row* row_;
    BlockingPool* blocking_;
    shell::Invocation invocation_;
};

// Why the call cannot read its context items: the text naming the first missing state, or none.
std::optional<std::string> check_context(const Row& row, const Context& context);

}  // namespace app::dispatch
