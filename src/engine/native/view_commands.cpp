// The viewer commands: calls on one view under the views lock, and main-loop steps that look
// the view up again before they touch it.
#include "engine/native/view_commands.h"

#include <cmath>

#include "engine/native/text.h"
#include "engine/native/view_end.h"

namespace engine {

namespace view_counters {
std::atomic<uint64_t> RETURNS{0};
std::atomic<int32_t> FAILED_SAVE{-1};
}  // namespace view_counters

namespace {

using nlohmann::json;

// The view's handle when the view under the id is still the one with this handle.
bool still_same(Engine& engine, const std::string& id, zv* handle) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    return it != views->end() && it->second.handle == handle;
}

// Hands the call to the main loop, where it runs only on the same view.
std::optional<std::string> on_main(Binding& b, const std::string& id, zv* handle,
                                   std::function<void(zv*)> call) {
    // The job keeps a plain pointer to the engine and its own copy of the id, so the engine must
    // outlive the jobs posted here. The returned text only tells that the post was refused; a job
    // that later finds the view gone does nothing and reports nothing.
    Engine* engine = &b.engine;
    return b.app.post([engine, id, handle, call = std::move(call)] {
        // The views lock is released again before the call. The handle stays good because a close
        // frees its view in a main-loop job too, which cannot run in the middle of this one.
        if (still_same(*engine, id, handle)) call(handle);
    });
}

// Runs the call with the views lock held: "no such session" without the view.
std::optional<std::string> under_views(Engine& engine, const std::string& id,
                                       const std::function<void(zv*)>& call) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    if (it == views->end()) return std::string(kNoSuchSession);
    // The lock stays held through the call, so a close on another thread cannot take the view out
    // and free it meanwhile.
    call(it->second.handle);
    return std::nullopt;
}

json finite_or_null(double v) {
    // JSON has no form for NaN or infinity.
    return std::isfinite(v) ? json(v) : json(nullptr);
}

// The failed "transfer" event of a save that did not start.
void emit_failed_save(shell::AppHandle& app, const std::string& id, int32_t code) {
    // fetch_sub returns the value before the step, so failures are numbered -1, -2 and so on.
    // Saves that start have numbers above 0, so the two cannot be confused in the interface.
    const int32_t save = view_counters::FAILED_SAVE.fetch_sub(1);
    const json value = {
        {"error", code}, {"got", 0}, {"save", save}, {"state", "failed"}, {"total", 0}};
    // The value travels as JSON text inside the event, hence the dump.
    app.emit("engine-session-control",
             json{{"id", id}, {"key", "transfer"}, {"value", value.dump()}});
}

struct SaveFailure {
    std::string text;
    int32_t code;
};

// Every error path fills failure as well as the result: the caller needs the numeric code for the
// event, and the result carries only the text.
Result<int32_t> save_into_downloads(Binding& b, const std::string& id, uint32_t offer,
                                    std::optional<SaveFailure>& failure) {
    const shell::Folder downloads = b.app.folders().downloads;
    if (!downloads.ok()) {
        failure = SaveFailure{downloads.error, kLocalFileError};
        return Error{downloads.error};
    }
    // The path goes on as a C string, which would end at an embedded NUL and name another folder.
    if (auto nul = nul_found(downloads.path)) {
        failure = SaveFailure{*nul, kLocalFileError};
        return Error{*nul};
    }
    int32_t saved = 0;
    if (under_views(b.engine, id,
                    [&](zv* v) { saved = zv_fx_save(v, offer, downloads.path.c_str()); })) {
        failure = SaveFailure{std::string(kNoSuchSession), kSessionGone};
        return Error{std::string(kNoSuchSession)};
    }
    if (saved > 0) return saved;
    // The native code comes back negated, so -5 gives the text "not saved (-5)" and the event code
    // 5.
    failure = SaveFailure{"not saved (" + std::to_string(saved) + ")", -saved};
    return Error{failure->text};
}

}  // namespace

std::optional<std::string> engine_focus(Binding& b, const std::string& id) {
    auto handle = view_handle(b.engine, id);
    if (!handle) return handle.error();
    return on_main(b, id, handle.value(), [](zv* v) { zv_focus(v); });
}

json stats_object(const EngineStats& st) {
    // Relay wins when both flags are set: relay 1 and lan 1 give "relay", lan alone "lan", neither
    // "direct".
    const char* path = st.relay != 0 ? "relay" : st.lan != 0 ? "lan" : "direct";
    return json{{"frames", st.frames_shown},
                {"loss_rate", finite_or_null(st.loss)},
                {"lost", st.packets_lost},
                {"path", path},
                {"recoveries", st.recoveries},
                {"recv_kbps", finite_or_null(st.delivery_rate_kbps)},
                {"rtt_ms", finite_or_null(st.rtt_ms)}};
}

Result<json> engine_stats(Engine& engine, const std::string& id) {
    EngineStats st{};
    if (auto error = under_views(engine, id, [&](zv* v) { zv_stats(v, &st); }))
        return Error{*error};
    return stats_object(st);
}

std::optional<std::string> engine_control(Engine& engine, const std::string& id,
                                          const std::string& key, const std::string& value) {
    if (auto nul = nul_found(key)) return nul;
    if (auto nul = nul_found(value)) return nul;
    return under_views(engine, id, [&](zv* v) { zv_control(v, key.c_str(), value.c_str()); });
}

std::optional<std::string> engine_surface(Binding& b, const std::string& id,
                                          const std::optional<SurfaceRect>& rect,
                                          const MainWindow& main_window) {
    auto handle = view_handle(b.engine, id);
    if (!handle) return handle.error();
    // Asked here so the caller gets an error at once, and again in the job because the window may
    // be gone by then. A window with a null handle passes this check, and the job then leaves the
    // picture as it is.
    if (!main_window || !main_window()) return std::string(kNoMainWindow);
    const SurfaceRect r = rect.value_or(SurfaceRect{});
    return on_main(b, id, handle.value(), [r, main_window](zv* v) {
        const std::optional<void*> window = main_window();
        if (!window || *window == nullptr) return;
        zv_set_corners(v, r.radii[0], r.radii[1], r.radii[2], r.radii[3]);
        zv_show(v, *window, r.x, r.y, r.width, r.height);
    });
}

std::optional<std::string> engine_overlays(Binding& b, std::vector<ViewerOverlay> holes, bool dim,
                                           const std::optional<std::string>& return_focus) {
    // Numbers this call so that its job can tell whether a newer one has come since.
    const uint64_t number = ++view_counters::RETURNS;
    std::optional<std::pair<std::string, zv*>> back;
    if (return_focus) {
        // An unknown view is no error here: the overlays are still set and only the return of
        // focus is dropped.
        if (auto handle = view_handle(b.engine, *return_focus))
            back.emplace(*return_focus, handle.value());
    }
    Engine* engine = &b.engine;
    return b.app.post([engine, holes = std::move(holes), dim, back, number] {
        zv_set_overlays(holes.data(), static_cast<int32_t>(holes.size()), dim ? 1 : 0);
        // Focus goes back only when dimming ends and no later call was made. With calls 4 and 5
        // both queued, job 4 reads 5 and leaves the focus alone, so it cannot take it from what
        // call 5 put up.
        if (dim || !back || view_counters::RETURNS.load() != number) return;
        if (still_same(*engine, back->first, back->second)) zv_restore_focus(back->second);
    });
}

Result<int32_t> engine_files_save(Binding& b, const std::string& id, uint32_t offer) {
    std::optional<SaveFailure> failure;
    auto saved = save_into_downloads(b, id, offer, failure);
    // Sent after save_into_downloads has returned, so the views lock is no longer held while the
    // event goes out.
    if (failure) emit_failed_save(b.app, id, failure->code);
    return saved;
}

std::optional<std::string> engine_files_cancel(Engine& engine, const std::string& id,
                                               uint32_t save) {
    return under_views(engine, id, [&](zv* v) { zv_fx_cancel(v, static_cast<int32_t>(save)); });
}

std::optional<std::string> engine_session_options(Engine& engine, const std::string& id,
                                                  const SessionOptions& o) {
    return under_views(engine, id, [&](zv* v) {
        if (o.view_only) zv_set_view_only(v, *o.view_only ? 1 : 0);
        if (o.clipboard) zv_set_clipboard(v, *o.clipboard ? 1 : 0);
        if (o.game_mouse) zv_set_game_mouse(v, *o.game_mouse ? 1 : 0);
        if (o.scroll) zv_set_scroll(v, *o.scroll);
        if (o.smooth) {
            const int64_t level = *o.smooth;
            // Clamped to 0..2 while still 64 bits wide: -3 becomes 0 and 7 becomes 2. Narrowing
            // first could wrap a huge value into the range.
            zv_set_smoothing(v, static_cast<int32_t>(level < 0 ? 0 : level > 2 ? 2 : level));
        }
    });
}

}  // namespace engine
