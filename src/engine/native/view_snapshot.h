#pragma once
// engine_snapshot: the other computer's desktop picture as a JPEG data URL. The viewer lives on
// the main thread, so the copy is made there and the caller waits for it, at most 2 s, on the
// services' timer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/native/result.h"
#include "engine/native/services.h"

struct zv;

namespace engine {

inline constexpr size_t kSnapshotBytes = 524'288;
inline constexpr uint64_t kSnapshotWaitUs = 2'000'000;

// Copies the viewer's wallpaper into the buffer and answers its length (zv_wallpaper when not
// given).
using ViewWallpaper = std::function<size_t(zv* view, uint8_t* buffer, size_t capacity)>;

// Blocks. "no such session" for an id that names no open view; else the data URL, or none when no
// picture came (none received yet, the view closed or replaced meanwhile, or the main thread did
// not run the copy within 2 s). A refused post answers its error text.
Result<std::optional<std::string>> engine_snapshot(Binding& binding, const std::string& id,
                                                   const ViewWallpaper& wallpaper = {});

// "data:image/jpeg;base64," and the bytes in standard base64 with padding.
std::string jpeg_data_url(std::span<const uint8_t> bytes);

}  // namespace engine
