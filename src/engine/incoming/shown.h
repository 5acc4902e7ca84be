#pragma once
// The report that a request's card is visible, which starts the head's answer time.
#include <optional>
#include <string>
#include <string_view>

#include "engine/native/state.h"

namespace engine::incoming {

// For the shell's presented-request commands: "request-gone" unless the request window presents
// this request with this revision, the request is the head and the engine marked it shown (or
// had already); "host-unavailable" without a running host. Blocks on the engine: call it off the
// main thread and the engine thread.
std::optional<std::string> request_shown(Engine& engine, std::string_view req,
                                         std::string_view revision);

// The same without the first presentation check.
std::optional<std::string> shown(Engine& engine, std::string_view req, std::string_view revision);

}  // namespace engine::incoming
