#pragma once
// Awaiting a step on the main thread from a task of the runtime: the step is posted through the
// application handle, and the task resumes on its own executor with the step's value.
#include <optional>
#include <string>

#include "app/hop.h"
#include "app/shell/app_handle.h"
#include "engine/native/result.h"

namespace app {

// The step's value, or the error text of a post that failed (the loop has ended).
template <class F>
boost::asio::awaitable<engine::Result<std::invoke_result_t<F&>>> on_main(shell::AppHandle& app,
                                                                          F step) {
    std::string refused;
    auto value = co_await hop<F>(
        [&app, &refused](std::function<void()> job) {
            auto failed = app.post(std::move(job));
            if (failed) refused = *failed;
            return !failed;
        },
        std::move(step));
    if (!value) co_return engine::Error{refused};
    co_return std::move(*value);
}

}  // namespace app
