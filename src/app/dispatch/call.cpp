// Context items of a call.
#include "app/dispatch/call.h"

#include <cstdio>
#include <cstdlib>

#include "app/dispatch/arg_text.h"
#include "app/shell/shell.h"

namespace app::dispatch {
namespace {

// Hands a body its context items and tells beforehand whether a row's items are there.
// check_context walks the row's context letters and returns a refusal text, while the accessors
// abort through present when the state is null. A body may therefore take only states whose
// letters its row names, and a new state needs both a case in item and an accessor testing the
// same pointer.
template <class T>
T& present(T* state, std::string_view what, std::string_view command) {
    if (state == nullptr) {
        std::fprintf(stderr, "command %.*s takes the %.*s, which is not registered\n",
                     int(command.size()), command.data(), int(what.size()), what.data());
        std::abort();
    }
    return *state;
}

// The state's name for context item c, and whether the context holds it.
std::pair<std::string_view, bool> item(char c, const Context& context) {
    switch (c) {
        // H covers both app() and shell(), so both pointers must be set. W asks for the shell
        // alone: whether the calling window still exists is found out later, by window().
        case 'H': return {"application", context.app != nullptr && context.shell != nullptr};
        case 'W': return {"window", context.shell != nullptr};
        case 'A': return {"Account", context.account != nullptr};
        case 'U': return {"Updates", context.updates != nullptr};
        case 'E': return {"Engine", context.binding != nullptr};
        case 'M': return {"McpState", context.mcp != nullptr};
        // A letter unknown here counts as missing, so a mistyped row is refused and not run.
        default: return {"?", false};
    }
}

}  // namespace

shell::AppHandle& Call::app() const {
    return present(context_->app, "application", name());
}

shell::Shell& Call::shell() const {
    return present(context_->shell, "application", name());
}

shell::Window* Call::window() const {
    return shell().window(invocation_.label);
}

account::Account& Call::account() const {
    return present(context_->account, "Account", name());
}

Updates& Call::updates() const {
    return present(context_->updates, "Updates", name());
}

// The engine is reached through its binding, so the letter E covers both accessors.
engine::Engine& Call::engine() const {
    return binding().engine;
}

engine::Binding& Call::binding() const {
    return present(context_->binding, "Engine", name());
}

mcp::McpState& Call::mcp() const {
    return present(context_->mcp, "McpState", name());
}

engine::Error Call::bad_arg(std::string_view key, std::string_view what) const {
    return engine::Error{invalid_args(name(), key, what)};
}

Result done(const std::optional<std::string>& error) {
    // Presence decides, not content: an empty text is still an error.
    if (error) return engine::Error{*error};
    return nlohmann::json(nullptr);
}

std::optional<std::string> check_context(const Row& row, const Context& context) {
    // Stops at the first missing state in the row's order: for "AE" with neither registered, the
    // text names Account only.
    for (const char c : row.context) {
        const auto [state, held] = item(c, context);
        if (!held) return "state `" + std::string(state) + "` is not managed for command `" +
                          std::string(row.name) + "`";
    }
    return std::nullopt;
}

}  // namespace app::dispatch
