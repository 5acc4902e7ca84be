// The single-owner close of a view: the search and hand-over under the closing views, the
// endpoint's close on the caller's thread, the free on the main thread.
#include "engine/native/view_close.h"

#include <algorithm>

#include "desk/zv.h"
#include "engine/native/view_end.h"
#include "engine/native/view_shared.h"

namespace engine::assistance {
namespace {

// An attempt of a view or close matches the asked one when none is asked or it is the same.
bool matches(const std::shared_ptr<attempt::Attempt>& of,
             const std::shared_ptr<attempt::Attempt>& asked) {
    return !asked || of == asked;
}

// The attempt and the exact record are compared by pointer, so a view reopened under the same id
// is told apart from the one the caller meant. A view without a record never qualifies.
bool qualifies(const View& v, const std::string& id, const std::shared_ptr<attempt::Attempt>& asked,
               const ViewShared* exact) {
    return v.shared && v.shared->view_id == id && matches(v.shared->attempt, asked) &&
           (exact == nullptr || v.shared.get() == exact);
}

// Moves the view out and erases its entry under one hold of the views lock. From then on lookups
// by id answer "no such session" and the statistics thread of that view ends at its next tick.
std::optional<View> take_open(Engine& engine, const std::string& id,
                              const std::shared_ptr<attempt::Attempt>& asked,
                              const ViewShared* exact) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    if (it == views->end() || !qualifies(it->second, id, asked, exact)) return std::nullopt;
    View v = std::move(it->second);
    views->erase(it);
    return v;
}

// The retired views are searched in order because several may share an id; the first that
// qualifies is taken and the others stay parked.
std::optional<View> take_retired(Engine& engine, const std::string& id,
                                 const std::shared_ptr<attempt::Attempt>& asked,
                                 const ViewShared* exact) {
    auto retired = engine.retired_views.lock();
    const auto it = std::find_if(retired->begin(), retired->end(),
                                 [&](const View& v) { return qualifies(v, id, asked, exact); });
    if (it == retired->end()) return std::nullopt;
    View v = std::move(*it);
    retired->erase(it);
    return v;
}

void unlist(Engine& engine, const ViewClose* close) {
    auto closing = engine.closing_views.lock();
    std::erase_if(*closing, [&](const auto& c) { return c.get() == close; });
}

// Settles the close as unavailable when the main thread drops the job without running it.
struct DropGuard {
    DropGuard(std::shared_ptr<ViewClose> c, Engine* e) : close(std::move(c)), engine(e) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    std::shared_ptr<ViewClose> close;
    Engine* engine;
    bool armed = true;
    ~DropGuard() {
        if (!armed) return;
        // Parks the view before the close leaves the closing views. A search holding the closing
        // lock therefore finds either the close or the parked view, with no gap between them.
        close->reject(*engine);
        unlist(*engine, close.get());
    }
};

}  // namespace

// The outer optional tells whether the close is done and the inner one carries its error, so an
// engaged result holding none means a clean close. The loop absorbs spurious wake-ups, and done_
// is read once more after it, so an outcome that arrives right at the deadline still counts.
std::optional<std::optional<std::string>> ViewClose::wait(const base::Timer& timer, uint64_t us) {
    const uint64_t deadline = timer.clock().now_us() + us;
    std::unique_lock hold(outcome_mutex_);
    while (!done_ && timer.clock().now_us() < deadline) timer.wait_until(settled_, hold, deadline);
    if (!done_) return std::nullopt;
    return error_;
}

void ViewClose::close_endpoint() {
    // The owner lock keeps finish from freeing the handle while its endpoint is being closed. Once
    // the slot has been emptied there is nothing left to do.
    std::lock_guard hold(owner_);
    if (slot_ && slot_->handle != nullptr) {
        if (zn_ep* ep = zv_ep(slot_->handle)) zn_ep_close(ep);
    }
}

void ViewClose::finish(Engine& engine) {
    std::optional<View> view;
    std::optional<std::string> error;
    {
        std::lock_guard hold(owner_);
        if (!slot_) return;
        error = free_view(*slot_);
        // exchange leaves the slot empty, while a plain move would leave it engaged with a
        // moved-from view. The empty slot is what turns a second finish or a late reject into a
        // no-op.
        view = std::exchange(slot_, std::nullopt);
    }
    if (!error) {
        view_freed(std::move(*view));
    } else {
        engine.retired_views.lock()->push_back(std::move(*view));
    }
    // Settles last, so a waiter that sees the error can rely on the view being parked already.
    settle(std::move(error));
}

void ViewClose::reject(Engine& engine) {
    std::optional<View> view;
    {
        std::lock_guard hold(owner_);
        view = std::exchange(slot_, std::nullopt);
    }
    if (!view) return;
    engine.retired_views.lock()->push_back(std::move(*view));
    settle(std::string(kCloseUnavailable));
}

void ViewClose::settle(std::optional<std::string> error) {
    {
        std::lock_guard hold(outcome_mutex_);
        if (done_) return;
        done_ = true;
        error_ = std::move(error);
    }
    settled_.notify_all();
}

namespace {

// Every close of a view passes here: its agent session retires before the view goes.
void tell_agents_closing(Binding& b, const std::string& id) {
    if (!b.services || !b.services->mcp) return;
    // Copies the pointer out; the lock ends with this statement, so session_ended runs without it.
    const std::shared_ptr<AgentEvents> agents = *b.services->mcp->agents.lock();
    if (agents) agents->session_ended(id);
}

}  // namespace

std::shared_ptr<ViewClose> begin_view_close(Binding& b, const std::string& id,
                                            const std::shared_ptr<attempt::Attempt>& attempt,
                                            bool exact, const std::shared_ptr<ViewShared>& shared) {
    std::shared_ptr<ViewClose> close;
    {
        // Held from the search until the new close is listed. Two callers for the same view thus
        // cannot both start a close: the second one finds the first one's and shares its outcome.
        auto closing = b.engine.closing_views.lock();
        const ViewShared* same = exact ? shared.get() : nullptr;
        // When a view is open under the id, only a close of that very record may be joined.
        // Otherwise a caller could join the close of an earlier view with the same id and leave
        // the open one running.
        if (!exact) {
            auto views = b.engine.views.lock();
            const auto it = views->find(id);
            if (it != views->end() && matches(it->second.shared->attempt, attempt))
                same = it->second.shared.get();
        }
        for (const auto& c : *closing) {
            if (c->id == id && matches(c->attempt, attempt) &&
                (same == nullptr || c->shared.get() == same))
                return c;
        }
        const ViewShared* only = exact ? shared.get() : nullptr;
        std::optional<View> view = take_open(b.engine, id, attempt, only);
        if (!view) view = take_retired(b.engine, id, attempt, only);
        if (!view) return nullptr;
        close = std::make_shared<ViewClose>(id, std::move(*view));
        closing->push_back(close);
    }
    tell_agents_closing(b, id);
    // Done on the caller's thread before posting, so the connection ends even while the main
    // thread is busy.
    close->close_endpoint();
    auto guard = std::make_shared<DropGuard>(close, &b.engine);
    Engine* engine = &b.engine;
    const auto refused = b.app.post([guard, engine] {
        guard->close->finish(*engine);
        unlist(*engine, guard->close.get());
        guard->armed = false;
    });
    // Destroying the refused job may already have run the guard. Both steps can be repeated:
    // reject finds an empty slot and unlist finds no entry.
    if (refused) {
        close->reject(b.engine);
        unlist(b.engine, close.get());
    }
    return close;
}

std::optional<std::string> close_view_id(Binding& b, const std::string& id,
                                         const std::shared_ptr<attempt::Attempt>& attempt) {
    auto close = begin_view_close(b, id, attempt, false, nullptr);
    if (!close) return std::nullopt;
    auto outcome = close->wait(timer_of(b.services.get()), kCloseWaitUs);
    // Running out of time does not cancel the close. It stays listed, and a later call for the
    // same view joins it.
    if (!outcome) return std::string(kClosePending);
    return *outcome;
}

}  // namespace engine::assistance
