/*
 * Keeps a bounded table of attempts by id and lets coroutines wait for their flags to change.
 * Registry::enter admits or cancels an id, and begin wraps the admitted attempt in a Run, whose
 * destruction marks it finished. Cancelling, finishing and closing change the state under the
 * attempt's lock and signal after releasing it, so that waiters test their flag again. Ended
 * attempts stay in the table for a while, which keeps their ids refused.
 */
#include "view/attempt.h"

namespace attempt {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool id_shape_ok(std::string_view id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        // Dashes split the id into groups of 8, 4, 4, 4 and 12 hex digits, in either letter case.
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? id[i] != '-' : !is_hex(id[i])) return false;
    }
    return true;
}

Attempt::Attempt(const base::Clock& clock, bool cancelled) : clock_(clock) {
    state_.cancelled = cancelled;
    // An attempt born cancelled gets no Run to finish it, so it is marked finished and dated here;
    // without the date it could never be pruned.
    state_.finished = cancelled;
    if (cancelled) state_.ended_at_us = clock_.now_us();
}

std::optional<std::string> Attempt::session_id() const {
    std::lock_guard lock(mu_);
    return state_.session_id;
}

bool Attempt::is_cancelled() const {
    std::lock_guard lock(mu_);
    return state_.cancelled;
}

std::optional<Failure> Attempt::native_starting(std::string view_id) {
    std::lock_guard lock(mu_);
    // One native session at a time: a second start while one is active is refused with the same
    // code as a cancelled attempt.
    if (state_.cancelled || state_.finished || state_.native_active) return Failure{kCancelled};
    state_.native_active = true;
    state_.session_id = std::move(view_id);
    return std::nullopt;
}

void Attempt::native_closed() {
    {
        std::lock_guard lock(mu_);
        state_.session_id.reset();
        state_.native_active = false;
        // A closed session also cancels the attempt, so native_starting refuses it from then on.
        state_.cancelled = true;
        state_.ended_at_us = clock_.now_us();
    }
    notify_.signal();
}

std::optional<Failure> Attempt::with_current(const std::function<std::optional<Failure>(State&)>& op) {
    std::lock_guard lock(mu_);
    // A finished attempt still accepts operations while it has a session id. The op runs under the
    // lock, so the state cannot change between this test and its work.
    if (state_.cancelled || (state_.finished && !state_.session_id)) return Failure{kCancelled};
    return op(state_);
}

void Attempt::cancel() {
    {
        std::lock_guard lock(mu_);
        state_.cancelled = true;
    }
    notify_.signal();
}

void Attempt::finish() {
    {
        std::lock_guard lock(mu_);
        state_.finished = true;
        state_.ended_at_us = clock_.now_us();
    }
    notify_.signal();
}

bool Attempt::prunable(uint64_t now_us) const {
    std::lock_guard lock(mu_);
    // An attempt that was cancelled but neither finished nor closed has no end time yet, so it
    // stays.
    return !state_.native_active && !state_.session_id && state_.ended_at_us &&
           now_us - *state_.ended_at_us >= kPruneAfterUs;
}

boost::asio::awaitable<void> Attempt::until(bool State::*flag, bool want) {
    // The coroutine keeps the attempt alive while it waits.
    auto self = shared_from_this();
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    Notify::Ready ready = [self, flag, want] {
        // Taken with the notification's lock already held, so the order is notification first,
        // then mu_. Calling signal() with mu_ held would reverse it and could deadlock.
        std::lock_guard lock(self->mu_);
        return self->state_.*flag == want;
    };
    auto wait = notify_.until(std::move(ready));
    co_await std::move(wait);
}

boost::asio::awaitable<void> Attempt::cancelled() { return until(&State::cancelled, true); }
boost::asio::awaitable<void> Attempt::wait_finished() { return until(&State::finished, true); }
boost::asio::awaitable<void> Attempt::wait_native_closed() { return until(&State::native_active, false); }

Run& Run::operator=(Run&& o) noexcept {
    if (this != &o) {
        // The attempt held so far ends here, as it would in the destructor, before the other one
        // replaces it.
        if (attempt_) attempt_->finish();
        attempt_ = std::move(o.attempt_);
    }
    return *this;
}

Run::~Run() {
    if (attempt_) attempt_->finish();
}

Result<Run> Registry::begin(std::string_view id) {
    auto r = enter(id, false);
    if (auto* f = std::get_if<Failure>(&r)) return *f;
    return Run(std::get<0>(std::move(r)));
}

Result<std::shared_ptr<Attempt>> Registry::cancel(std::string_view id) { return enter(id, true); }

size_t Registry::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

void Registry::prune(uint64_t now_us) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second->prunable(now_us)) it = entries_.erase(it);
        else ++it;
    }
}

Result<std::shared_ptr<Attempt>> Registry::enter(std::string_view id, bool cancel) {
    if (!id_shape_ok(id)) return Failure{kInvalid};
    const uint64_t now_us = clock_.now_us();
    std::lock_guard lock(mu_);
    // Pruning comes before the lookup and the capacity test, so an expired id can be used again
    // and frees its place.
    prune(now_us);
    if (auto it = entries_.find(id); it != entries_.end()) {
        if (!cancel) return Failure{kReused};
        it->second->cancel();
        return it->second;
    }
    if (entries_.size() >= kMaxEntries) return Failure{kCapacity};
    // Cancelling an unknown id stores an already cancelled attempt, so a begin that arrives after
    // its own cancel gets kReused instead of starting.
    auto a = std::make_shared<Attempt>(clock_, cancel);
    entries_.emplace(std::string(id), a);
    return a;
}

}  // namespace attempt
