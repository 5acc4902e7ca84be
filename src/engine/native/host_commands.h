#pragma once
// The host side's small engine commands.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/native/result.h"
#include "engine/native/services.h"

namespace engine {

inline constexpr size_t kWallpaperBytes = 60'000;

// engine_end_session: ends the hosted session. None, or "the host is not started".
std::optional<std::string> engine_end_session(Engine& engine);

// engine_ask_permission: "accessibility" or "screen_recording" asked on the main thread. None,
// "unknown permission" or the post's error.
std::optional<std::string> engine_ask_permission(shell::AppHandle& app, std::string_view kind);

// engine_pair_address: {"address", "rotates_at"} of a pair secret (64 hex digits) now, or
// "bad secret".
Result<nlohmann::json> engine_pair_address(std::string_view secret);

// The blocking step of engine_own_wallpaper: this computer's desktop picture as JPEG, or empty
// when the picture is missing, is not a JPEG or does not fit 60,000 bytes. fill writes into the
// buffer and answers the length (zh_own_wallpaper when not given).
using WallpaperFill = std::function<size_t(uint8_t* buffer, size_t capacity)>;
std::vector<uint8_t> own_wallpaper(const WallpaperFill& fill = {});

}  // namespace engine
