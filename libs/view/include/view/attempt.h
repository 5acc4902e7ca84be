#pragma once
// The process-wide registry of viewer connection attempts that the UI names by attempt id.
// An attempt is begun, run under its guard, bound to the native viewer it opens, cancelled from
// another command and released; settled entries are pruned 1200 s later, during later begin and
// cancel calls. Everything is in memory.
//
// Locks: the registry lock may be held while an attempt's lock is taken, never the reverse.
// Notifications are signalled after the attempt's lock is released. Waits and Run::run are
// coroutines for the application's Asio runtime (on a strand, see notify.h).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "view/notify.h"
#include "view/result.h"

namespace attempt {

inline constexpr char kInvalid[] = "assistance-attempt-invalid";
inline constexpr char kReused[] = "assistance-attempt-reused";
inline constexpr char kCapacity[] = "assistance-attempt-capacity";
inline constexpr char kCancelled[] = "assistance-cancelled";

inline constexpr size_t kMaxEntries = 128;
inline constexpr uint64_t kPruneAfterUs = 1200ull * 1'000'000;

using view::Failure;
using view::Result;

// True for 36 characters with "-" at 8, 13, 18 and 23 and a hexadecimal digit (either case)
// everywhere else.
bool id_shape_ok(std::string_view id);

struct State {
    std::optional<std::string> session_id;  // the binding's view id while a native viewer is bound
    std::optional<uint64_t> ended_at_us;    // monotonic; when the attempt last settled
    bool cancelled = false;                 // cancelled, or its native viewer closed
    bool finished = false;                  // the work run under it has ended
    bool native_active = false;             // a native viewer is starting or open
};

class Attempt : public std::enable_shared_from_this<Attempt> {
public:
    Attempt(const base::Clock& clock, bool cancelled);

    std::optional<std::string> session_id() const;
    bool is_cancelled() const;

    // Before the binding creates the native viewer: fails with kCancelled (changing nothing) when
    // cancelled, finished or already native; otherwise marks it native with this view id.
    std::optional<Failure> native_starting(std::string view_id);
    // Creating the native viewer failed, or it was freed: unbinds it and cancels the attempt.
    void native_closed();
    // Runs op on the locked state, the lock held throughout. kCancelled without running it when
    // the attempt is cancelled, or finished without a session.
    std::optional<Failure> with_current(const std::function<std::optional<Failure>(State&)>& op);

    boost::asio::awaitable<void> cancelled();
    boost::asio::awaitable<void> wait_finished();
    boost::asio::awaitable<void> wait_native_closed();

    // For the registry: the prune rule at now_us, under the attempt's lock.
    bool prunable(uint64_t now_us) const;
    // For the registry and the guard.
    void cancel();
    void finish();

private:
    boost::asio::awaitable<void> until(bool State::*flag, bool want);

    const base::Clock& clock_;
    mutable std::mutex mu_;
    State state_;
    Notify notify_;
};

// The guard that begin() hands out; releasing it marks the attempt finished.
class Run {
public:
    explicit Run(std::shared_ptr<Attempt> a) : attempt_(std::move(a)) {}
    Run(Run&&) noexcept = default;
    Run& operator=(Run&&) noexcept;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();

    const std::shared_ptr<Attempt>& attempt() const { return attempt_; }

    // The body's result, or kCancelled as soon as the attempt is cancelled (the body is then
    // cancelled at its next suspension). An attempt cancelled before the call never starts the
    // body at all.
    template <class T>
    boost::asio::awaitable<Result<T>> run(boost::asio::awaitable<Result<T>> body) {
        using namespace boost::asio::experimental::awaitable_operators;
        if (attempt_->is_cancelled()) co_return Failure{kCancelled};
        auto keep = attempt_;
        // Named steps: GCC 12 destroys some temporaries of a co_await expression twice.
        auto cancel = keep->cancelled();
        auto race = std::move(cancel) || std::move(body);
        auto won = co_await std::move(race);
        if (won.index() == 0) co_return Failure{kCancelled};
        co_return std::get<1>(std::move(won));
    }

private:
    std::shared_ptr<Attempt> attempt_;
};

class Registry {
public:
    explicit Registry(const base::Clock& clock) : clock_(clock) {}

    Result<Run> begin(std::string_view id);
    Result<std::shared_ptr<Attempt>> cancel(std::string_view id);
    size_t size() const;

private:
    Result<std::shared_ptr<Attempt>> enter(std::string_view id, bool cancel);
    void prune(uint64_t now_us);

    const base::Clock& clock_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Attempt>, std::less<>> entries_;
};

}  // namespace attempt
