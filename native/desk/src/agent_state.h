#pragma once
// The host's agent state: whether an AI agent drives the session, may act now, and what it has
// been told. Every call runs under the host's agent lock; messages go into an outbox that is sent
// after the lock is released. Times are monotonic microseconds; `out` may be null (nothing is
// told).
#include <cstdint>

namespace desk {

// At most six control messages; a seventh is dropped. Values are cut to 999 bytes.
struct ah_outbox {
    int32_t count = 0;
    struct {
        char key[16];
        char value[1000];
    } entries[6];
};

struct ah_state {
    int32_t allowed = 0;
    char agent[49] = {};
    uint64_t paused_until = 0;
    int32_t paused = 0;
    char front_app[128] = {};
    char front_window[121] = {};
    int32_t front_dirty = 0;
    uint64_t front_sent = 0;
    int32_t blocked = 0;
    int32_t blocked_told = 0;
    char layout_lang[16] = {};
    char layout_langs[64] = {};
    int32_t layout_dirty = 0;
    uint64_t layout_sent = 0;
    char field[1000] = {};
    int32_t field_dirty = 0;
    uint64_t field_sent = 0;
};

// Queues (key, value) unless out is null or full.
void ah_queue(ah_outbox* out, const char* key, const char* value);

void ah_init(ah_state* s, int32_t allowed);
// Forbidding also forgets the agent and its pause. Returns allowed != 0.
int32_t ah_set_allowed(ah_state* s, int32_t allowed);
int32_t ah_active(const ah_state* s);
// The viewer's control "agent"; 1 when the agent changed.
int32_t ah_control(ah_state* s, const char* name, ah_outbox* out);
// The person here used the keyboard or the pointer: the agent pauses for 5 s.
void ah_human(ah_state* s, uint64_t now_us, ah_outbox* out);
// The front application (its id), its window's title and whether it is on the blocked list; then
// the due reports.
void ah_front(ah_state* s, const char* app, const char* title, int32_t blocked, uint64_t now_us,
              ah_outbox* out);
// The due reports: the end of a pause, then (while an agent is active) the front application,
// the layout and the field, each at most every 250 ms and only when changed.
void ah_tick(ah_state* s, uint64_t now_us, ah_outbox* out);
// Whether an injected event may be posted now; release: a button or key going up.
int32_t ah_event_ok(const ah_state* s, uint64_t now_us, int32_t release);
// Whether a key press (HID usage) with these held modifiers (HID modifier byte) is the stop key:
// a Control, a Shift and an Alt key, either side, and Q.
int32_t ah_stop_combo(uint8_t mods, uint32_t key);

// Whether an application id (or a program's name) is one that no agent may drive or read:
// password managers, system settings, credential prompts and this program. Whole names, ASCII
// letters in any case.
int32_t agent_app_blocked(const char* app);

}  // namespace desk
