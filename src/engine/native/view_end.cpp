// The life of an open view after its connect: statistics, handle lookup, free and release.
#include "engine/native/view_end.h"

#include <thread>

#include "desk/zv.h"
#include "engine/native/view_callbacks.h"

namespace engine {
namespace {

constexpr uint64_t kStatsTickUs = 1'000'000;

report::Sample sample_of(const EngineStats& st) {
    return {st.rtt_ms, st.delivery_rate_kbps, st.loss, st.frames_shown, st.relay != 0};
}

// One tick: false once the view is no longer open.
bool sample_view(Engine& engine, const std::string& id) {
    // Held until the sample is stored, so a close cannot take the view and free its handle during
    // zv_stats.
    auto views = engine.views.lock();
    const auto it = views->find(id);
    if (it == views->end()) return false;
    EngineStats st{};
    zv_stats(it->second.handle, &st);
    ViewShared& shared = *it->second.shared;
    shared.tally.lock()->sample(shared.now_us(), sample_of(st));
    return true;
}

}  // namespace

Result<zv*> view_handle(Engine& engine, const std::string& id) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    if (it == views->end()) return Error{std::string(kNoSuchSession)};
    return it->second.handle;
}

void watch_stats(Binding& binding, const std::string& id) {
    Engine* engine = &binding.engine;
    const base::Timer* timer = &timer_of(binding.services.get());
    // Counted before the thread starts, so a running thread is never missing from the count. The
    // detached thread keeps plain pointers to the engine and the timer, so both must outlive it;
    // it ends at the first tick that no longer finds the id.
    ++engine->view_threads;
    try {
        std::thread([engine, timer, id] {
            do {
                pause_for(*timer, kStatsTickUs);
            } while (sample_view(*engine, id));
            --engine->view_threads;
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the report goes without samples.
        --engine->view_threads;
    }
}

std::optional<std::string> free_view(View& view) {
    ViewShared& shared = *view.shared;
    bool running = false;
    {
        auto tally = shared.tally.lock();
        running = tally->running();
    }
    // Takes a last sample while the handle still answers, so the report also covers the time since
    // the last tick.
    if (running) {
        EngineStats st{};
        zv_stats(view.handle, &st);
        shared.tally.lock()->sample(shared.now_us(), sample_of(st));
    }
    report_end(shared);
    zv_close(view.handle);
    // On a refusal the view is left whole, so the caller can park it and a later close can call
    // this again.
    if (zv_free_checked(view.handle) != 0) return "native-view-close-failed";
    return std::nullopt;
}

void view_freed(View view) {
    // Kept aside because resetting the record may drop the last other reference to the attempt,
    // which is told only after the view's record and strings are released.
    std::shared_ptr<attempt::Attempt> attempt = view.shared ? view.shared->attempt : nullptr;
    view.shared.reset();
    view.c_strings = CStrings();
    if (attempt) attempt->native_closed();
}

}  // namespace engine
