#pragma once
// What the host side asks of remote help: whether it is active, whether the session pill may show
// or hide, and the end of the session a host serves. The session itself is
// engine/assistance/session.h.
#include <memory>
#include <optional>
#include <string>

namespace engine {
class Engine;
struct HostShared;
}  // namespace engine

namespace engine::assistance {

class Session;

// Whether the pill of assistance session `id` (none: a pill of no assistance) may be shown
// (closing false) or hidden (closing true): with no current session, exactly when no id is given;
// with one and no id, when it has ended; with an id, only the current session's (and, while a
// host runs, the session that host serves), then while it is not ending (showing) or once it has
// ended (hiding). Never fails.
bool assistance_indicator_valid(Engine& engine, const std::optional<std::string>& id,
                                bool closing);

// Starts ending the session on the runtime (on this thread without one) and returns.
void request_end_scoped(HostShared& shared, std::shared_ptr<Session> session);

// True while a local preparation exists, while an assistance start is under way, or while the
// current session's gate has not ended.
bool active(Engine& engine);

}  // namespace engine::assistance
