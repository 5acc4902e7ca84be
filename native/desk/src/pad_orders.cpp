// The host's rumble orders and what the controller is asked to play for them, and the pad ids
// announced to the host.
#include <charconv>

#include "pad_block.h"

namespace desk {
namespace {

// Turns the host's text orders into strengths with a deadline, and compares them with what was
// last applied to find the commands to run. An order is parsed, then taken into the pad router;
// plan_rumble() later expires it or records it as applied. next_announcement() hands out one item
// per call and marks it as sent.
constexpr uint64_t kRumbleOnEveryMs = 1000;
constexpr uint32_t kLongestOrderMs = 1000;

// Digits only (no sign, no blank) up to `most`.
bool number(std::string_view text, uint64_t most, uint64_t& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Leading zeros pass; a value too big for 64 bits fails in from_chars.
    return ec == std::errc() && end == text.data() + text.size() && out <= most;
}

bool applied_any(const AppliedRumble& a) {
    return a.target != 0 && (a.large != 0 || a.small != 0);
}

}  // namespace

bool parse_rumble_order(std::string_view text, RumbleOrder& out) {
    uint64_t f[5];
    constexpr uint64_t kMost[5] = {UINT64_MAX, UINT32_MAX, 255, 255, kLongestOrderMs};
    for (int i = 0; i < 5; ++i) {
        // The fifth field takes the rest of the text, so a sixth fails on its blank.
        const size_t blank = i < 4 ? text.find(' ') : text.size();
        if (blank == std::string_view::npos || !number(text.substr(0, blank), kMost[i], f[i]))
            return false;
        text.remove_prefix(i < 4 ? blank + 1 : blank);
    }
    // "7 12 255 0 500" passes; with 0 ms it is refused, as a strength needs a duration. "7 12 0 0
    // 0" is a stop.
    if (f[0] == 0 || ((f[2] != 0 || f[3] != 0) && f[4] == 0)) return false;
    out = {f[0], uint32_t(f[1]), uint8_t(f[2]), uint8_t(f[3]), uint32_t(f[4])};
    return true;
}

void take_rumble_order(PadBlock& b, const RumbleOrder& o, uint64_t now_ms) {
    PadRouter& r = b.pad;
    if (r.id == 0 || o.pad != r.id) return;
    // The signed difference survives wrapping: 1 after 0xFFFFFFFF is newer by 2. Repeats and older
    // orders are dropped.
    if (r.seq_known != 0 && int32_t(o.seq - r.last_seq) <= 0) return;
    r.last_seq = o.seq;
    r.seq_known = 1;
    r.large = o.large;
    r.small = o.small;
    r.deadline_ms = now_ms + o.ms;
}

void take_rumble_cap(PadBlock& b, bool can) {
    b.host_rumble = can ? 1 : 0;
    if (!can) pad_retire(b);
}

std::vector<RumbleCommand> plan_rumble(PadBlock& b, uint64_t now_ms) {
    PadRouter& r = b.pad;
    // Expiry comes first: it turns a finished rumble into a stop, and keeps the remaining time
    // below from underflowing.
    if (r.deadline_ms <= now_ms) r.large = r.small = 0;
    AppliedRumble& a = b.applied;
    const bool wanted = r.target != 0 && (r.large != 0 || r.small != 0);
    const bool applied = applied_any(a);
    std::vector<RumbleCommand> out;
    bool play = false;
    // A change of device or pad stops the old rumble first. Moving from target 3 to 5 yields a
    // stop for 3, then a play for 5.
    if (applied && (!wanted || a.target != r.target || a.pad != r.id)) {
        out.push_back({a.target, 0, 0, 0});
        a.large = a.small = 0;
        play = wanted;
    } else if (wanted) {
        // A new deadline alone is enough to play again, which prolongs an unchanged rumble.
        play =
            !applied || a.large != r.large || a.small != r.small || a.deadline_ms != r.deadline_ms;
    }
    if (play) {
        a = {r.target, r.large, r.small, uint32_t(r.deadline_ms - now_ms), r.id, r.deadline_ms};
        out.push_back({a.target, a.large, a.small, a.remaining_ms});
    }
    return out;
}

PadAnnouncement next_announcement(PadBlock& b, uint64_t now_ms) {
    // The retired id goes out ahead of the current one, and once.
    if (b.retired != 0) {
        const PadAnnouncement a{"rumble-off", b.retired, b.retired_session};
        b.retired = 0;
        return a;
    }
    // Repeated while the id stands: sent at 5000 ms, it is due again from 6000.
    if (b.pad.id != 0 && (b.rumble_on_sent == 0 || now_ms - b.rumble_on_ms >= kRumbleOnEveryMs)) {
        b.rumble_on_sent = 1;
        b.rumble_on_ms = now_ms;
        return {"rumble-on", b.pad.id, b.session};
    }
    return {};
}

}  // namespace desk
