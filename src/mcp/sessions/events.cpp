// The manager's construction, the bounded queue of viewer events and the thread "mcp-events" that
// applies them one at a time in arrival order.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "mcp/sessions/agents.h"

namespace mcp::sessions {
namespace {

// Carries viewer events from the engine's threads to the manager without making those threads
// wait. callback_event() numbers an event and puts it in the queue; drain() takes events one by
// one and hands each to run_event(). When the queue is full the event is dropped and its view
// noted, and the next run_event() ends that view's session before applying anything. The queue is
// shared by the manager and the thread, so it outlives whichever of them goes first.
constexpr const char* kOverflowReason = "native callback queue overflowed; reopen the session";

// Holds only a weak reference to the manager: the thread never keeps it alive.
void drain(std::shared_ptr<EventQueue> queue, std::weak_ptr<Agents> weak);

}  // namespace

EventQueue::Put EventQueue::try_put(CallbackEvent event) {
    {
        std::lock_guard hold(mu_);
        if (closed_) return Put::Closed;
        if (events_.size() >= kCapacity) return Put::Full;
        events_.push_back(std::move(event));
    }
    ready_.notify_one();
    return Put::Queued;
}

std::optional<CallbackEvent> EventQueue::take() {
    std::unique_lock hold(mu_);
    // Closing does not discard events: those still queued are handed out first, and the empty
    // result comes after them.
    ready_.wait(hold, [this] { return closed_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    CallbackEvent e = std::move(events_.front());
    events_.pop_front();
    // Set under the same lock as the removal, so wait_applied() cannot take an empty queue for
    // finished work while this event is still being applied.
    working_ = true;
    return e;
}

void EventQueue::applied() {
    {
        std::lock_guard hold(mu_);
        working_ = false;
    }
    drained_.notify_all();
}

void EventQueue::close() {
    {
        std::lock_guard hold(mu_);
        closed_ = true;
    }
    ready_.notify_all();
    drained_.notify_all();
}

void EventQueue::wait_applied() {
    std::unique_lock hold(mu_);
    // close() also releases the waiters, even with events left in the queue.
    drained_.wait(hold, [this] { return (events_.empty() && !working_) || closed_; });
}

// Members are initialised in the order the class declares them: `dir` is set before the policy is
// loaded from it, and `blocking` is copied before the same function is moved into the transfer
// table.
Agents::Agents(Args& args)
    : dir(std::move(args.dir)),
      home(std::move(args.home)),
      downloads(std::move(args.downloads)),
      version(std::move(args.version)),
      engine(std::move(args.engine)),
      hooks(std::move(args.hooks)),
      clock(args.clock ? std::move(args.clock) : system_clock()),
      run_act(std::move(args.run_act)),
      files_call(std::move(args.files_call)),
      cache(std::move(args.cache)),
      blocking(args.blocking),
      policy(policy::Policy::load(dir)),
      journal(args.log_dir),
      transfers(std::make_shared<files::Transfers>(
          files::Transfers::Seams{clock, std::move(args.blocking), {}})) {}

std::shared_ptr<Agents> Agents::create(Args args) {
    std::shared_ptr<Agents> agents(new Agents(args));
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    agents->journal.prune(unix_now);
    try {
        // Started here and not in the constructor, because a weak pointer needs the finished
        // shared one. The thread gets the queue separately, so it can still use it once the
        // manager is gone.
        std::thread worker(drain, agents->queue_, std::weak_ptr<Agents>(agents));
        pthread_setname_np(worker.native_handle(), "mcp-events");
        worker.detach();
    } catch (const std::system_error&) {
        std::fputs("MCP callback worker\n", stderr);
        std::abort();
    }
    return agents;
}

Agents::~Agents() {
    // Wakes the thread so that it can finish. Nothing is joined: the last reference may be the one
    // drain() holds, and then this runs on that very thread.
    queue_->close();
}

void Agents::callback_event(std::string_view view, std::string_view kind, std::string_view text) {
    const uint64_t seq = event_seq.fetch_add(1);
    const auto put = queue_->try_put(
        CallbackEvent{std::string(view), std::string(kind), std::string(text), seq});
    // With 128 events waiting, the next one is lost and its view remembered. An event that meets a
    // closed queue is dropped without a note.
    if (put == EventQueue::Put::Full) overflowed.lock()->emplace(view);
}

void Agents::end_overflowed() {
    std::set<std::string> views;
    // Takes the whole set in one locked step, so the lock is free while sessions are ended, and a
    // view noted meanwhile waits for the next round.
    views.swap(*overflowed.lock());
    for (const auto& view : views) {
        const auto session = find_session(view);
        if (!session) continue;
        ended_because(view, kOverflowReason);
        end(session, true, "released");
    }
}

namespace {

void drain(std::shared_ptr<EventQueue> queue, std::weak_ptr<Agents> weak) {
    while (auto event = queue->take()) {
        // The strong reference lasts for one event only, so an idle thread does not keep the
        // manager alive.
        if (auto agents = weak.lock()) {
            agents->run_event(*event);
        } else {
            // take() has marked the event as in work, so it is marked as applied even though
            // nobody is left to handle it.
            queue->applied();
            return;
        }
        queue->applied();
    }
}

}  // namespace

void Agents::run_event(const CallbackEvent& event) {
    // Comes first, so that no later event is applied to a session that has already missed one.
    end_overflowed();
    apply_event(event.view, event.kind, event.text, event.seq);
}

}  // namespace mcp::sessions
