// The host side of the tool's controller check: pad announcements, pad lines, one rumble order.
#include "pad_host.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace tool {

// Forgets the last session's pad and order before announcing anything, so a new session needs its
// own "rumble-on" and can get its own order.
void PadHost::on_session(int up) {
    zn_ep* ep = ep_;
    if (up == 0 || ep == nullptr) return;
    {
        std::lock_guard lock(mu_);
        pad_id_ = 0;
        sent_ = false;
    }
    zn_ep_send_control(ep, "pad", "uinput");
    if (o_.rumble_ms != 0) zn_ep_send_control(ep, "rumble-cap", "1");
    zn_ep_send_control(ep, "input", "on");
}

void PadHost::on_control(const char* key, const char* value) {
    if (std::strcmp(key, "rumble-on") != 0) return;
    const std::string_view v(value);
    uint64_t id = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), id);
    // The whole value must be a number, and 0 is refused because pad_id_ uses it for "no pad yet".
    if (ec != std::errc() || end != v.data() + v.size() || id == 0) return;
    std::lock_guard lock(mu_);
    pad_id_ = id;
}

void PadHost::on_pad(const uint8_t state[12]) {
    PadState s{};
    std::memcpy(&s, state, sizeof s);
    std::printf("pad buttons=0x%04x lt=%u rt=%u lx=%d ly=%d rx=%d ry=%d\n", s.buttons,
                s.left_trigger, s.right_trigger, s.left_x, s.left_y, s.right_x, s.right_y);
    std::fflush(stdout);
    static constexpr uint8_t kNeutral[12] = {};
    zn_ep* ep = ep_;
    std::string order;
    {
        std::lock_guard lock(mu_);
        // An all-zero state is a pad at rest, so the order waits for the first movement after the
        // pad id is known.
        if (o_.rumble_ms == 0 || sent_ || pad_id_ == 0 || ep == nullptr ||
            std::memcmp(state, kNeutral, sizeof kNeutral) == 0)
            return;
        // Set under the lock together with the test above, so a session gets one order at most.
        // Pad 7 with --rumble 200:100:500 gives "7 1 200 100 500", sent after the lock is
        // released.
        sent_ = true;
        order = std::to_string(pad_id_) + " 1 " + std::to_string(o_.rumble_large) + " " +
                std::to_string(o_.rumble_small) + " " + std::to_string(o_.rumble_ms);
    }
    zn_ep_send_control(ep, "rumble", order.c_str());
    std::printf("rumble sent %s\n", order.c_str());
    std::fflush(stdout);
}

}  // namespace tool
