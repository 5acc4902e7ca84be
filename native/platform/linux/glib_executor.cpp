// GLib's main loop as the executor's main thread: one idle source drains the hopped jobs,
// timeout sources carry the delayed ones.
#include "platform/glib_executor.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace platform {

struct GlibExecutor::Drain {
    GMainContext* context = nullptr;
    std::thread::id main_thread;
    std::mutex mu;
    std::deque<Job> jobs;
    bool attached = false;  // the idle source is on the context
    bool dead = false;      // the executor is gone

    // Runs what waited when the source fired; jobs hopped meanwhile wait for the next turn, so
    // that painting and input get their turn between batches.
    gboolean run_batch() {
        std::deque<Job> batch;
        {
            std::lock_guard lock(mu);
            if (dead) {
                attached = false;
                return G_SOURCE_REMOVE;
            }
            batch.swap(jobs);
        }
        for (auto& job : batch) {
            job();
            job = nullptr;
        }
        std::lock_guard lock(mu);
        if (jobs.empty() || dead) {
            attached = false;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
};

namespace {

using DrainRef = std::shared_ptr<GlibExecutor::Drain>;

struct Delayed {
    DrainRef drain;
    Job job;
};

gboolean on_idle(gpointer data) {
    return (*static_cast<DrainRef*>(data))->run_batch();
}
void drop_ref(gpointer data) {
    delete static_cast<DrainRef*>(data);
}

gboolean on_timeout(gpointer data) {
    auto* d = static_cast<Delayed*>(data);
    bool dead;
    {
        std::lock_guard lock(d->drain->mu);
        dead = d->drain->dead;
    }
    if (!dead && d->job) d->job();
    d->job = nullptr;
    return G_SOURCE_REMOVE;
}
void drop_delayed(gpointer data) {
    delete static_cast<Delayed*>(data);
}

void attach(GSource* source, GMainContext* context) {
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_attach(source, context);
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
    {
        std::lock_guard lock(drain_->mu);
        drain_->dead = true;
        dropped.swap(drain_->jobs);
    }
    g_main_context_unref(drain_->context);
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
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, on_idle, new DrainRef(drain_), drop_ref);
    attach(source, drain_->context);
}

void GlibExecutor::post_main_after(uint64_t delay_us, Job job) {
    if (delay_us == 0) return post_main(std::move(job));
    // Rounded up: a timer never fires before its time.
    const auto ms = static_cast<guint>((delay_us + 999) / 1000);
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, on_timeout, new Delayed{drain_, std::move(job)}, drop_delayed);
    attach(source, drain_->context);
}

bool GlibExecutor::on_main_thread() const {
    return std::this_thread::get_id() == drain_->main_thread;
}

const Clock& GlibExecutor::clock() const {
    return base::SystemClock::instance();
}

}  // namespace platform
