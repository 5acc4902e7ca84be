#pragma once
// The process's game-controller hub: which viewer owns the one controller in use, that
// controller's readings as pad states, and its rumble with a safety lock. Everything it holds is
// touched on its serial queue only; the calls below return once their work ran there.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "ac_trace.h"
#include "platform/controllers.h"
#include "platform/executor.h"
#include "zn/zn.h"

namespace desk {

// Called on the hub's queue, never waiting for another thread.
struct AcCallbacks {
    void (*ownership)(void* user, int owned);
    void (*connection)(void* user, uint64_t device, int can_rumble);
    // snapshot 1: a baseline (the first state of a picked controller, the zero state when it
    // goes); 0: a live change.
    void (*state)(void* user, uint64_t device, const PadState* state, int snapshot);
};

class AcHub;

struct AcClient {
    AcCallbacks callbacks{};
    void* user = nullptr;
    bool registered = false;
    std::shared_ptr<AcHub> hub;
};

// A reading as a pad state: triggers to 0..255, sticks to ±32767, NaN to 0.
PadState pad_state_of(const platform::ControllerReading& r);

class AcHub : public std::enable_shared_from_this<AcHub> {
  public:
    static constexpr uint64_t kFastPumpUs = 4000;
    static constexpr uint64_t kSlowPumpUs = 250000;
    static constexpr uint32_t kMostRumbleMs = 1000;

    AcHub(std::shared_ptr<platform::SerialQueue> queue,
          std::unique_ptr<platform::Controllers> backend, const platform::Clock& clock);
    ~AcHub();

    AcClient* add(const AcCallbacks& callbacks, void* user);
    // Clears the client; revokes it when it owns the controller. NULL: nothing.
    void free(AcClient* client);
    void set_active(AcClient* client, bool active);
    void perform(AcClient* client, std::function<void()> job);
    // 1 played or stopped, 0 nothing could be done now, -1 playing failed.
    int rumble(AcClient* client, uint64_t device, int large, int small, uint32_t ms);
    // The application became active or stopped being so.
    void set_app_active(bool active);
    void sync(const std::function<void()>& job);

    // Whatever tells the hub that the application became active or stopped being so.
    std::shared_ptr<void> app_watch;

    // Tests: the monotonic time before which no rumble starts.
    uint64_t blocked_until_ms();

  private:
    struct Lease {
        uint64_t deadline_ms;
    };

    uint64_t now_ms() const;
    void schedule_pump(uint64_t delay_us);
    void pump();
    void claim(AcClient* client);
    void revoke();
    void pick();
    void clear_controller();
    void drop_controller(bool disconnected);
    void read_live();
    // The controller's reading, traced when the trigger trace is on.
    platform::ControllerReading read_controller();
    void stop_output();
    bool play(int large, int small, uint32_t ms);
    void send_connection();

    std::shared_ptr<platform::SerialQueue> queue_;
    std::unique_ptr<platform::Controllers> backend_;
    const platform::Clock& clock_;
    uint64_t pump_token_ = 0;  // of the pump that will run; 0: none
    uint64_t pump_tokens_ = 0;
    uint64_t pump_due_us_ = 0;

    bool suspended_ = false;
    std::set<AcClient*> clients_;
    AcClient* owner_ = nullptr;
    AcClient* wanted_ = nullptr;
    std::unique_ptr<platform::Controller> controller_;
    uint64_t controller_id_ = 0;
    std::vector<uint64_t> known_;  // the gamepads at the last pump
    bool output_ = false;
    uint64_t device_ = 0;
    uint64_t next_device_ = 0;
    PadState last_{};
    std::vector<Lease> leases_;
    uint64_t blocked_until_ms_ = 0;
    const bool tracing_ = trigger_trace_on();
    TriggerTrace trace_;
};

// The process's hub over `make_backend`, made on first use for `executor` (main thread); a hub
// made for another executor is let go by the viewers that use it and replaced for new ones. With
// `watch_app_active` it follows the application's active state.
using AppActiveWatch = std::function<std::shared_ptr<void>(std::function<void(bool)>)>;
std::shared_ptr<AcHub> ac_process_hub(
    platform::Executor& executor,
    const std::function<std::unique_ptr<platform::Controllers>()>& make_backend,
    const AppActiveWatch& watch_app_active = {});

}  // namespace desk

namespace desk {

// The hub's calls for a client, each waiting for the hub's queue (run directly when on it).
AcClient* ac_new(const std::shared_ptr<AcHub>& hub, const AcCallbacks& callbacks, void* user);
void ac_set_active(AcClient* client, bool active);
void ac_perform(AcClient* client, std::function<void()> job);
int ac_rumble(AcClient* client, uint64_t device, int large, int small, uint32_t ms);

}  // namespace desk
