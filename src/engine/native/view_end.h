#pragma once
// An open view's statistics thread, its native handle by id, and its free: the last sample, the
// report, the native close and checked free, and the release of its records.
#include <optional>
#include <string>

#include "engine/native/result.h"
#include "engine/native/services.h"
#include "engine/native/state.h"

struct zv;

namespace engine {

inline constexpr std::string_view kNoSuchSession = "no such session";

// The open view's native handle, or "no such session".
Result<zv*> view_handle(Engine& engine, const std::string& id);

// Starts the view's statistics thread: a sample into its tally every second while the view is
// in the engine's views; it ends at the first tick after the view left them.
void watch_stats(Binding& binding, const std::string& id);

// Main thread. None, or "native-view-close-failed" when the native side keeps the viewer (the
// view must then be kept for the life of the process).
std::optional<std::string> free_view(View& view);

// After a successful free: the records released, then the attempt told its session closed.
void view_freed(View view);

}  // namespace engine
