#pragma once
// What the host side reads of a remote-help session: the facts of the session a temporary host
// serves, the calls that tell it about its native host, and whether remote help is active. The
// remote-help subsystem implements Session; tests implement it with a stand-in.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/host_ticket.h"
#include "engine/native/result.h"

namespace engine {
class Engine;
}

namespace engine::assistance {

// The phases of a remote-help session's gate.
enum class Phase { inviting, claimed, approved, active, ending, ended };

class Session {
  public:
    virtual ~Session() = default;

    // Sent as "assistance_id" in the host status.
    virtual std::string id() const = 0;
    virtual Phase phase() const = 0;
    // The only addressing secret of the host that serves the session.
    virtual std::array<uint8_t, 32> discovery_secret() const = 0;
    // The service's signing keys the session carries.
    virtual std::vector<host_ticket::ServiceKey> service_keys() const = 0;
    // The endpoint identity key the session expects of its host.
    virtual std::array<uint8_t, 32> expected_host_key() const = 0;

    // The session's native host is starting; has stopped (or failed to start); refused to stop.
    virtual void native_stopping() = 0;
    virtual void native_stopped() = 0;
    virtual void native_stop_failed() = 0;

    // The service's signing keys, fetched afresh (blocks); the failure's code text otherwise.
    virtual Result<std::vector<host_ticket::ServiceKey>> network_keys() = 0;
};

// True while a local preparation exists, while an assistance start is under way, or while the
// current session's gate has not ended.
bool active(Engine& engine);

}  // namespace engine::assistance
