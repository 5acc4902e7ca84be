// The check before keys go out: the wanted window must be in front, and a chord that deletes
// files is refused where it would delete them.
#include <chrono>

#include <fmt/format.h>

#include "mcp/act/compare.h"
#include "mcp/act/runner.h"
#include "mcp/quote.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tools::ErrorCode;

// The front window gets this long after the last input to report a window switch it caused.
constexpr auto kFrontSettle = 300ms;

AgentError blocked(std::string message) { return {ErrorCode::DeleteBlocked, std::move(message)}; }

}  // namespace

// Gives nullopt when the keys may go out, otherwise the error to report. The window test comes
// first and allow_delete does not lift it. A deleting chord is then judged by what is in front: an
// unknown window, a remote application, a file window, or something else.
asio::awaitable<Fail> Runner::guard(std::optional<std::string> window,
                                    std::optional<keys::Usages> chord, bool allow_delete) {
    // No chord counts as deleting nothing, so a caller without one gets the window test alone.
    const Deletes kind = chord ? deletes(*chord) : Deletes::kNothing;
    // Leaves before the wait below, so keys that name no window and delete nothing are not
    // delayed.
    if (!window && kind == Deletes::kNothing) co_return std::nullopt;
    if (state.last_input) {
        // If the last input was 100 ms ago, this sleeps the remaining 200 ms. It must come before
        // live.front is read, or the answer could still be the window from before a switch.
        const auto ready = *state.last_input + kFrontSettle;
        if (clock.now() < ready) co_await clock.sleep(ready - clock.now());
    }
    // A report with no application says nothing about what is in front.
    std::optional<Front> front = live.front.get();
    if (front && front->app.empty()) front.reset();

    if (window) {
        // With a wanted window, an unknown front is a refusal even for harmless keys, since the
        // match cannot be shown.
        if (!front)
            co_return AgentError{ErrorCode::WrongWindow,
                                 "the remote computer has not said which window is in front: "
                                 "nothing was sent; take a screenshot and click into the window "
                                 "you mean"};
        if (!front->names(*window))
            co_return AgentError{ErrorCode::WrongWindow,
                                 fmt::format("in front is {}, not {}: nothing was sent; click into "
                                             "the window you mean, then try again",
                                             front->text(), mcp::quoted(*window))};
    }
    // From here on the chord is one that deletes, and a wanted window, if given, has matched.
    if (kind == Deletes::kNothing) co_return std::nullopt;
    // Not knowing the window must not let a delete through.
    if (!front) {
        // The permanent kind is tested ahead of allow_delete, here and in the branches below, so
        // the flag can open the milder kind but not this one.
        if (kind == Deletes::kForGood)
            co_return blocked(
                "the remote computer has not said which window is in front: there this may delete "
                "files for good, and an agent never does that; nothing was sent. Ask the user to "
                "do it");
        if (allow_delete) co_return std::nullopt;
        co_return blocked(
            "the remote computer has not said which window is in front, and there this may delete "
            "files: nothing was sent. If the user asked you to delete exactly what is selected, or "
            "you edit text there, take a screenshot to see where the focus is, then call again "
            "with allow_delete: true");
    }
    // The report names just the outer window, not what has the focus inside it, so this case
    // follows the same rules as an unknown front.
    if (remote_app(front->app)) {
        const std::string what = fmt::format("{} «{}», a virtual machine or a remote desktop",
                                             front->app, front->title);
        if (kind == Deletes::kForGood)
            co_return blocked(fmt::format("in front is {}: inside it this may delete files for "
                                          "good, and an agent never does that; ask the user to do "
                                          "it",
                                          what));
        if (allow_delete) co_return std::nullopt;
        co_return blocked(fmt::format(
            "in front is {}: which window inside it has the focus is not known, and there this may "
            "delete files: nothing was sent. If the user asked you to delete exactly what is "
            "selected inside, or you edit text there, check on a zoom where the focus is, then "
            "call again with allow_delete: true",
            what));
    }
    if (front->files()) {
        // In the bin the milder deletion is final too, so bin() is treated like the permanent kind
        // and allow_delete is not asked.
        if (kind == Deletes::kForGood || front->bin())
            co_return blocked(fmt::format("in {} this deletes files for good: an agent never does "
                                          "that; ask the user to do it",
                                          front->text()));
        if (allow_delete) co_return std::nullopt;
        co_return blocked(fmt::format(
            "in front is {}, where this deletes the selected files: nothing was sent. If you meant "
            "another window, click into it first; if the user asked you to delete exactly these "
            "files, call again with allow_delete: true",
            front->text()));
    }
    // A known window that is neither a remote application nor a file window lets the chord through
    // whatever its kind, without allow_delete.
    co_return std::nullopt;
}

}  // namespace mcp::act
