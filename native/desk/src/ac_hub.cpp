// The game-controller hub: ownership among the viewers, picking a controller for the owner,
// its readings and its rumble, all on one serial queue.
#include "ac_hub.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace desk {
namespace {

// Runs all controller work on one serial queue, so the hub's fields need no lock. Public calls go
// through sync, which posts and waits, or runs the job directly when the thread is already inside
// the hub. A viewer asks for the controller through set_active; claim and revoke move ownership,
// pick opens a controller, and a self-rescheduling pump notices arrivals, departures and changed
// readings. Callbacks may call back into the hub, so state is settled before they run and checked
// again after them.
thread_local const AcHub* t_on_hub = nullptr;

// Restores the previous mark rather than clearing it, so nested scopes leave the outer one intact.
struct OnHub {
    explicit OnHub(const AcHub* hub) : prev(t_on_hub) { t_on_hub = hub; }
    ~OnHub() { t_on_hub = prev; }
    const AcHub* prev;
};

// Non-finite input has to be caught first, since clamp passes NaN through and rounding it gives no
// defined value. Infinity therefore reads as 0 too, not as full; 0.5 becomes 127.5 and rounds to
// 128.
uint8_t trigger_byte(double v) {
    if (!std::isfinite(v)) return 0;
    return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The range is symmetric: -1 gives -32767, so -32768 does not occur.
int16_t stick_value(double v) {
    if (!std::isfinite(v)) return 0;
    return int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
}

bool same_state(const PadState& a, const PadState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

PadState pad_state_of(const platform::ControllerReading& r) {
    PadState s{};
    s.buttons = r.buttons;
    s.left_trigger = trigger_byte(r.left_trigger);
    s.right_trigger = trigger_byte(r.right_trigger);
    s.left_x = stick_value(r.left_x);
    s.left_y = stick_value(r.left_y);
    s.right_x = stick_value(r.right_x);
    s.right_y = stick_value(r.right_y);
    return s;
}

AcHub::AcHub(std::shared_ptr<platform::SerialQueue> queue,
             std::unique_ptr<platform::Controllers> backend, const platform::Clock& clock)
    : queue_(std::move(queue)), backend_(std::move(backend)), clock_(clock) {}

AcHub::~AcHub() = default;

// Rounds up: 1001 microseconds count as 2 ms.
uint64_t AcHub::now_ms() const {
    return (clock_.now_us() + 999) / 1000;
}

void AcHub::sync(const std::function<void()>& job) {
    if (t_on_hub == this) {
        job();
        return;
    }
    // Capturing the job by reference holds because drain waits before this frame ends. Waiting
    // from the hub's own queue would never finish, hence the direct run above.
    queue_->post([this, &job] {
        OnHub on(this);
        job();
    });
    queue_->drain();
}

AcClient* AcHub::add(const AcCallbacks& callbacks, void* user) {
    auto* client = new AcClient;
    client->callbacks = callbacks;
    client->user = user;
    client->hub = shared_from_this();
    sync([&] {
        client->registered = true;
        clients_.insert(client);
        // The pump stops once there are no clients or leases, so a new client has to start it
        // again.
        schedule_pump(0);
    });
    return client;
}

void AcHub::free(AcClient* client) {
    if (client == nullptr) return;
    sync([&] {
        // Order matters: the wish is dropped first so that nothing claims for this client again,
        // and revoke runs while it is still registered so that it gets its closing callbacks.
        if (wanted_ == client) wanted_ = nullptr;
        if (owner_ == client) revoke();
        client->registered = false;
        client->user = nullptr;
        clients_.erase(client);
    });
    // The client may hold the last reference to the hub: nothing of it is touched after this.
    delete client;
}

void AcHub::set_active(AcClient* client, bool active) {
    sync([&] {
        if (client == nullptr || !client->registered) return;
        if (active) {
            // The latest viewer to ask wins. The wish is kept even while the application is
            // inactive and claim refuses, so it can be honoured later.
            wanted_ = client;
            claim(client);
            return;
        }
        if (wanted_ == client) wanted_ = nullptr;
        if (owner_ == client) revoke();
    });
}

void AcHub::perform(AcClient* client, std::function<void()> job) {
    sync([&] {
        if (client != nullptr && client->registered) job();
    });
}

void AcHub::set_app_active(bool active) {
    sync([&] {
        // Only ownership is given up on suspension; wanted_ stays, and the same viewer gets the
        // controller back on return.
        suspended_ = !active;
        if (!active)
            revoke();
        else if (wanted_ != nullptr)
            claim(wanted_);
    });
}

uint64_t AcHub::blocked_until_ms() {
    uint64_t out = 0;
    sync([&] { out = blocked_until_ms_; });
    return out;
}

void AcHub::claim(AcClient* client) {
    if (suspended_ || !client->registered || wanted_ != client || owner_ == client) return;
    revoke();
    // The former owner's callbacks ran inside revoke and may have changed all of this, so the
    // conditions are tested again.
    if (suspended_ || !client->registered || wanted_ != client || owner_ != nullptr) return;
    owner_ = client;
    client->callbacks.ownership(client->user, 1);
    // The ownership callback may itself have given the controller up.
    if (owner_ == client && client->registered) pick();
}

void AcHub::revoke() {
    if (owner_ == nullptr) return;
    AcClient* former = owner_;
    // Taken before clear_controller resets it to 0, as the closing state must name the device it
    // belongs to.
    const uint64_t device = device_;
    clear_controller();
    owner_ = nullptr;
    if (!former->registered) return;
    const PadState zero{};
    // The zero state comes before the disconnection, so held buttons are released while the device
    // is still known to the viewer.
    if (device != 0) former->callbacks.state(former->user, device, &zero, 1);
    former->callbacks.connection(former->user, 0, 0);
    former->callbacks.ownership(former->user, 0);
}

void AcHub::clear_controller() {
    // Must come before the controller is closed, because stopping a running rumble needs it open.
    stop_output();
    controller_.reset();  // closing stops its rumble
    controller_id_ = 0;
    output_ = false;
    device_ = 0;
    last_ = PadState{};
}

void AcHub::send_connection() {
    if (owner_ != nullptr && owner_->registered)
        owner_->callbacks.connection(owner_->user, device_, output_ ? 1 : 0);
}

void AcHub::pick() {
    if (controller_ || owner_ == nullptr || suspended_) return;
    // The first gamepad that opens is taken; one that fails to open is passed over.
    for (uint64_t id : backend_->gamepads()) {
        controller_ = backend_->open(id);
        if (controller_) {
            controller_id_ = id;
            break;
        }
    }
    if (!controller_) {
        send_connection();  // device 0
        return;
    }
    // Each pick gets a new number, even for the same hardware, so a rumble order for an earlier
    // pick no longer matches. 0 means no device and is skipped on wraparound.
    if (++next_device_ == 0) ++next_device_;
    device_ = next_device_;
    last_ = pad_state_of(read_controller());
    output_ = controller_->can_rumble();
    AcClient* owner = owner_;
    const uint64_t device = device_;
    send_connection();
    // The connection callback may have changed the owner or device; the baseline is sent only if
    // both still stand.
    if (owner_ == owner && device_ == device && controller_ && owner->registered)
        owner->callbacks.state(owner->user, device, &last_, 1);
    schedule_pump(kFastPumpUs);
}

void AcHub::drop_controller(bool disconnected) {
    AcClient* owner = owner_;
    const uint64_t device = device_;
    clear_controller();
    if (!disconnected || owner == nullptr || owner_ != owner || !owner->registered) return;
    const PadState zero{};
    owner->callbacks.state(owner->user, device, &zero, 1);
    // Skipped if the state callback led to another controller being picked, whose connection this
    // would wrongly cancel.
    if (owner_ == owner && device_ == 0) owner->callbacks.connection(owner->user, 0, 0);
}

void AcHub::read_live() {
    if (owner_ == nullptr || suspended_ || !controller_) return;
    const PadState now = pad_state_of(read_controller());
    if (same_state(now, last_)) return;
    last_ = now;
    owner_->callbacks.state(owner_->user, device_, &last_, 0);
}

platform::ControllerReading AcHub::read_controller() {
    const platform::ControllerReading r = controller_->read();
    if (tracing_) {
        if (auto line = trace_.line(now_ms(), &r, controller_->name())) ac_trace_log(*line);
    }
    return r;
}

void AcHub::schedule_pump(uint64_t delay_us) {
    const uint64_t due = clock_.now_us() + delay_us;
    // A pump due sooner or at the same time serves this request too. Otherwise a new token
    // replaces the old: with a pump 250 ms away, a request for 4 ms posts another, and the older
    // one finds a foreign token and does nothing.
    if (pump_token_ != 0 && pump_due_us_ <= due) return;
    pump_due_us_ = due;
    const uint64_t token = ++pump_tokens_;
    pump_token_ = token;
    std::weak_ptr<AcHub> weak = weak_from_this();
    queue_->post_after(delay_us, [weak, token] {
        auto hub = weak.lock();
        if (!hub || hub->pump_token_ != token) return;
        OnHub on(hub.get());
        // Cleared before the pump runs, or the pump's own call to schedule_pump would take this
        // one as still pending.
        hub->pump_token_ = 0;
        hub->pump();
    });
}

void AcHub::pump() {
    backend_->pump();
    auto ids = backend_->gamepads();
    if (controller_ && (!controller_->attached() ||
                        std::find(ids.begin(), ids.end(), controller_id_) == ids.end()))
        drop_controller(true);
    read_live();
    // Controllers came or went.
    if (ids != known_) {
        known_ = std::move(ids);
        // Does nothing while a controller is in use, so a newly plugged one does not displace it.
        pick();
    }
    if (clients_.empty() && leases_.empty()) return;
    const uint64_t now = now_ms();
    const bool rumbling = std::any_of(leases_.begin(), leases_.end(),
                                      [now](const Lease& l) { return l.deadline_ms > now; });
    // 4 ms keeps input prompt; 250 ms is enough to notice a controller being plugged in.
    schedule_pump(controller_ || rumbling ? kFastPumpUs : kSlowPumpUs);
}

}  // namespace desk
