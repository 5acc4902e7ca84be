#pragma once
// The request window and the session pill answering the engine's incoming requests over a shell
// (the GTK one in the program, the headless one in the binding tool).
#include <memory>

#include "app/desktop_incoming.h"
#include "app/dispatch/runtime.h"
#include "engine/native/state.h"

namespace app::dispatch {

std::shared_ptr<DesktopIncoming> install_engine_windows(shell::Shell& shell, shell::AppHandle& handle,
                                                        Runtime& runtime, engine::Engine& engine);

}  // namespace app::dispatch
