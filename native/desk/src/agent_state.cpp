// The agent state's rules: the agent's name, pauses by the person here, the front application,
// the input gate, the stop key and the throttled reports.
#include "agent_state.h"

#include <cstdio>
#include <cstring>

#include "agent_text.h"

namespace desk {
namespace {

constexpr uint64_t kPauseUs = 5'000'000;
constexpr uint64_t kReportGapUs = 250'000;

// Setting blocked_told lets ah_front know that an "ok" is owed once the block ends.
void queue_blocked(ah_state* s, ah_outbox* out) {
    char value[160];
    std::snprintf(value, sizeof value, "blocked %s", s->front_app);
    ah_queue(out, "agent-state", value);
    s->blocked_told = 1;
}

// A clock reading before sent_us is not due; without that test the unsigned difference would wrap
// to a huge gap. As the sent times start at 0, a first report waits until the clock reads 250,000.
bool due(uint64_t now_us, uint64_t sent_us) {
    return now_us >= sent_us && now_us - sent_us >= kReportGapUs;
}

}  // namespace

void ah_queue(ah_outbox* out, const char* key, const char* value) {
    if (out == nullptr || out->count < 0 || out->count >= 6) return;
    auto& e = out->entries[out->count++];
    ah_cut(e.key, sizeof e.key, key);
    ah_cut(e.value, sizeof e.value, value);
}

void ah_init(ah_state* s, int32_t allowed) {
    *s = ah_state{};
    s->allowed = allowed != 0;
}

int32_t ah_set_allowed(ah_state* s, int32_t allowed) {
    s->allowed = allowed != 0;
    // The agent is cleared, so allowing again does not bring it back: a new ah_control is needed.
    // The front application and the blocked state are kept.
    if (!s->allowed) {
        s->agent[0] = '\0';
        s->paused_until = 0;
        s->paused = 0;
    }
    return s->allowed;
}

int32_t ah_active(const ah_state* s) {
    return s->allowed != 0 && s->agent[0] != '\0';
}

// An empty or null name lets the agent go, a name while forbidden is answered "disabled", and any
// other name takes over. The name is cut first, so it is compared in the form in which it is
// stored.
int32_t ah_control(ah_state* s, const char* name, ah_outbox* out) {
    char taken[sizeof s->agent];
    ah_take(taken, sizeof taken, name != nullptr ? name : "");
    if (taken[0] == '\0') {
        // Read before the clearing, so letting go a second time returns 0.
        const int32_t had = s->agent[0] != '\0';
        s->agent[0] = '\0';
        s->paused_until = 0;
        s->paused = 0;
        s->field[0] = '\0';
        return had;
    }
    if (!s->allowed) {
        const int32_t had = s->agent[0] != '\0';
        s->agent[0] = '\0';
        ah_queue(out, "agent-state", "disabled");
        return had;
    }
    const int32_t changed = std::strcmp(taken, s->agent) != 0;
    std::memcpy(s->agent, taken, sizeof taken);
    ah_queue(out, "agent-state", "ok");
    // Set even when the same name comes again, so a repeated request gets all reports afresh. The
    // sent times are kept, so the 250 ms gap still holds.
    s->front_dirty = 1;
    s->layout_dirty = 1;
    s->field_dirty = 1;
    s->blocked_told = 0;
    // Queued after "ok", so the last state the viewer hears is the blocked one.
    if (s->blocked) queue_blocked(s, out);
    return changed;
}

void ah_human(ah_state* s, uint64_t now_us, ah_outbox* out) {
    if (!ah_active(s)) return;
    // Each input moves the end of the pause, but only the first one is told, as "paused 5000" in
    // milliseconds.
    s->paused_until = now_us + kPauseUs;
    if (s->paused) return;
    char value[32];
    std::snprintf(value, sizeof value, "paused %u", unsigned(kPauseUs / 1000));
    ah_queue(out, "agent-state", value);
    s->paused = 1;
}

void ah_front(ah_state* s, const char* app, const char* title, int32_t blocked, uint64_t now_us,
              ah_outbox* out) {
    char a[sizeof s->front_app];
    char t[sizeof s->front_window];
    ah_take(a, sizeof a, app != nullptr ? app : "");
    ah_take(t, sizeof t, title != nullptr ? title : "");
    // Compared in the cut form, so titles that differ only beyond the 120 bytes kept do not count
    // as a change.
    if (std::strcmp(a, s->front_app) != 0 || std::strcmp(t, s->front_window) != 0) {
        std::memcpy(s->front_app, a, sizeof a);
        std::memcpy(s->front_window, t, sizeof t);
        s->front_dirty = 1;
    }
    // Made 0 or 1 first, so that another non-zero value does not look like a change from 1.
    blocked = blocked != 0;
    if (blocked != s->blocked) {
        // Stored even without an agent, so that ah_control can report it to one that comes later.
        s->blocked = blocked;
        if (s->allowed && s->agent[0] != '\0') {
            if (blocked) {
                // front_app was updated above, so the message names the new application.
                queue_blocked(s, out);
            } else if (s->blocked_told) {
                ah_queue(out, "agent-state", "ok");
                s->blocked_told = 0;
            }
        }
    }
    ah_tick(s, now_us, out);
}

void ah_tick(ah_state* s, uint64_t now_us, ah_outbox* out) {
    // The pause ends at exactly paused_until, the same bound that ah_event_ok and at_gate use.
    if (s->paused && now_us >= s->paused_until) {
        ah_queue(out, "agent-state", "resumed");
        s->paused = 0;
    }
    if (!ah_active(s)) return;
    // A change that is not yet due stays dirty, and the newest text goes out later: after a report
    // at 1,000,000, a change at 1,100,000 is sent by the first tick from 1,250,000 on.
    if (s->front_dirty && due(now_us, s->front_sent)) {
        char value[sizeof s->front_app + sizeof s->front_window];
        std::snprintf(value, sizeof value, "%s\t%s", s->front_app, s->front_window);
        ah_queue(out, "front", value);
        s->front_dirty = 0;
        s->front_sent = now_us;
    }
    // Without a known language the report stays pending instead of being sent empty.
    if (s->layout_dirty && s->layout_lang[0] != '\0' && due(now_us, s->layout_sent)) {
        char value[sizeof s->layout_lang + sizeof s->layout_langs];
        std::snprintf(value, sizeof value, "%s %s", s->layout_lang, s->layout_langs);
        ah_queue(out, "layout-now", value);
        s->layout_dirty = 0;
        s->layout_sent = now_us;
    }
    if (s->field_dirty && due(now_us, s->field_sent)) {
        ah_queue(out, "field", s->field);
        s->field_dirty = 0;
        s->field_sent = now_us;
    }
}

// Releases pass in every state, so a key pressed before a pause or block does not stay down. The
// gate reads paused_until, not the paused flag, so it needs no ah_tick first.
int32_t ah_event_ok(const ah_state* s, uint64_t now_us, int32_t release) {
    return release != 0 || s->allowed == 0 || s->agent[0] == '\0' ||
           (now_us >= s->paused_until && s->blocked == 0);
}

// Each mask holds the left and right bit of one modifier, and further modifiers do no harm: 0x07
// and 0x70 both pass with key 20.
int32_t ah_stop_combo(uint8_t mods, uint32_t key) {
    return (mods & 0x11) != 0 && (mods & 0x22) != 0 && (mods & 0x44) != 0 && key == 20;
}

}  // namespace desk
