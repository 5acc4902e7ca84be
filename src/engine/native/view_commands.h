#pragma once
// The interface's commands on open views: the picture's place, focus and overlays in the main
// window, input options, controls to the host, statistics and the saving of offered files.
// They run on the main thread; the steps they hand to the main loop act only on the view they
// looked up, and only while it is still the same view.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/zv.h"
#include "engine/native/result.h"
#include "engine/native/services.h"
#include "engine/native/state.h"

namespace engine {

namespace view_counters {
// engine_overlays calls so far: each call's number is the count after its own.
extern std::atomic<uint64_t> RETURNS;
// The next failed save's number (-1, -2, ...).
extern std::atomic<int32_t> FAILED_SAVE;
}  // namespace view_counters

inline constexpr std::string_view kNoMainWindow = "no main window";
inline constexpr int32_t kSessionGone = 20;
inline constexpr int32_t kLocalFileError = 23;

// The window labelled "main", asked on the main thread: none without one; a null handle for a
// window that is not a toolkit window.
using MainWindow = std::function<std::optional<void*>()>;

struct SurfaceRect {
    double x = 0, y = 0, width = 0, height = 0;
    std::array<double, 4> radii{};  // top left, top right, bottom right, bottom left
};

struct SessionOptions {
    std::optional<bool> view_only, clipboard, game_mouse;
    std::optional<double> scroll;
    std::optional<int64_t> smooth;
};

std::optional<std::string> engine_focus(Binding& b, const std::string& id);
Result<nlohmann::json> engine_stats(Engine& engine, const std::string& id);
std::optional<std::string> engine_control(Engine& engine, const std::string& id,
                                          const std::string& key, const std::string& value);
// Without a rectangle the picture is hidden.
std::optional<std::string> engine_surface(Binding& b, const std::string& id,
                                          const std::optional<SurfaceRect>& rect,
                                          const MainWindow& main_window);
std::optional<std::string> engine_overlays(Binding& b, std::vector<ViewerOverlay> holes, bool dim,
                                           const std::optional<std::string>& return_focus);
// The save number; a failure also emits a failed "transfer" event for the view.
Result<int32_t> engine_files_save(Binding& b, const std::string& id, uint32_t offer);
std::optional<std::string> engine_files_cancel(Engine& engine, const std::string& id,
                                               uint32_t save);
std::optional<std::string> engine_session_options(Engine& engine, const std::string& id,
                                                  const SessionOptions& options);

// The statistics object: frames, loss_rate, lost, path, recoveries, recv_kbps, rtt_ms.
nlohmann::json stats_object(const EngineStats& stats);

// One of the commands above with its arguments read by name; none for another command name.
std::optional<Result<nlohmann::json>> view_command(Binding& b, const std::string& name,
                                                   const nlohmann::json& args,
                                                   const MainWindow& main_window);

}  // namespace engine
