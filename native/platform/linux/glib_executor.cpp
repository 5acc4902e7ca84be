// GLib's main loop as the executor's main thread: one idle source drains the hopped jobs,
// timeout sources run the delayed ones when they fall due.
//
// The sources carry only the plain pointer to the shared state; everything they read is read
// under its lock, so that the hand-over from the posting thread is visible to the race checker
// (GLib's own locks are not).
#include "platform/glib_executor.h"

#include <glib.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

struct GlibExecutor::Drain {
    GMainContext* context = nullptr;
    std::thread::id main_thread;
    std::mutex mu;
    std::deque<Job> jobs;
    std::multimap<uint64_t, Job> delayed;  // by due time
    bool attached = false;                 // the idle source is on the context
    bool dead = false;                     // the executor is gone
    int sources = 0;                       // our sources on the context
    std::shared_ptr<Drain> self;           // keeps this alive while any of them is there

    ~Drain() { g_main_context_unref(context); }

    void hold_locked(const std::shared_ptr<Drain>& me) {
        if (sources++ == 0) self = me;
    }
    std::shared_ptr<Drain> release_locked() { return --sources == 0 ? std::move(self) : nullptr; }

    void run_waiting() {
        std::deque<Job> batch;
        {
            std::lock_guard lock(mu);
            if (!dead) batch.swap(jobs);
        }
        for (auto& job : batch) {
            job();
            job = nullptr;
        }
    }

    // Runs what waited when the source fired; jobs hopped meanwhile wait for the next turn, so
    // that painting and input get their turn between batches.
    gboolean run_batch() {
        run_waiting();
        std::shared_ptr<Drain> keep;  // outlives the lock below
        std::lock_guard lock(mu);
        if (!dead && !jobs.empty()) return G_SOURCE_CONTINUE;
        attached = false;
        keep = release_locked();
        return G_SOURCE_REMOVE;
    }

    void run_delayed() {
        std::deque<Job> due;
        std::shared_ptr<Drain> keep;
        {
            std::lock_guard lock(mu);
            const uint64_t now = base::SystemClock::instance().now_us();
            while (!dead && !delayed.empty() && delayed.begin()->first <= now) {
                due.push_back(std::move(delayed.begin()->second));
                delayed.erase(delayed.begin());
            }
            keep = release_locked();
        }
        for (auto& job : due) {
            job();
            job = nullptr;
        }
    }
};

namespace {

gboolean on_idle(gpointer drain) {
    return static_cast<GlibExecutor::Drain*>(drain)->run_batch();
}

gboolean on_timeout(gpointer drain) {
    static_cast<GlibExecutor::Drain*>(drain)->run_delayed();
    return G_SOURCE_REMOVE;
}

void attach(GSource* source, GSourceFunc fn, GlibExecutor::Drain* drain) {
    g_source_set_callback(source, fn, drain, nullptr);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_attach(source, drain->context);
    g_source_unref(source);
}

}  // namespace

GlibExecutor::GlibExecutor(_GMainContext* context) : drain_(std::make_shared<Drain>()) {
    drain_->context = context != nullptr ? g_main_context_ref(context)
                                         : g_main_context_ref(g_main_context_default());
    drain_->main_thread = std::this_thread::get_id();
}

GlibExecutor::~GlibExecutor() {
    std::deque<Job> dropped;
    std::multimap<uint64_t, Job> dropped_later;
    {
        std::lock_guard lock(drain_->mu);
        drain_->dead = true;
        dropped.swap(drain_->jobs);
        dropped_later.swap(drain_->delayed);
    }
}

std::shared_ptr<SerialQueue> GlibExecutor::make_queue(std::string label) {
    return threads_.make_queue(std::move(label));
}

void GlibExecutor::post_main(Job job) {
    std::lock_guard lock(drain_->mu);
    if (drain_->dead) return;
    drain_->jobs.push_back(std::move(job));
    if (drain_->attached) return;
    drain_->attached = true;
    drain_->hold_locked(drain_);
    attach(g_idle_source_new(), on_idle, drain_.get());
}

void GlibExecutor::post_main_after(uint64_t delay_us, Job job) {
    if (delay_us == 0) return post_main(std::move(job));
    std::lock_guard lock(drain_->mu);
    if (drain_->dead) return;
    drain_->delayed.emplace(clock().now_us() + delay_us, std::move(job));
    drain_->hold_locked(drain_);
    // Rounded up: a timer never fires before its time.
    attach(g_timeout_source_new(static_cast<guint>((delay_us + 999) / 1000)), on_timeout,
           drain_.get());
}

void GlibExecutor::run_waiting() {
    drain_->run_waiting();
}

bool GlibExecutor::on_main_thread() const {
    return std::this_thread::get_id() == drain_->main_thread;
}

const Clock& GlibExecutor::clock() const {
    return base::SystemClock::instance();
}

}  // namespace platform
