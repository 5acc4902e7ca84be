#pragma once
// The host's agent state: whether an AI agent drives the session, may act now, and what it has
// been told. Every call runs under the host's agent lock; messages go into an outbox that is sent
// after the lock is released.
#include <cstdint>

namespace desk {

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

void ah_init(ah_state* s, int32_t allowed);
int32_t ah_set_allowed(ah_state* s, int32_t allowed);
int32_t ah_active(const ah_state* s);
// The viewer's control "agent"; 1 when the agent changed.
int32_t ah_control(ah_state* s, const char* name, ah_outbox* out);
// Whether an injected event may be posted now; release: a button or key going up.
int32_t ah_event_ok(const ah_state* s, uint64_t now_us, int32_t release);
// Whether a key press (HID usage) with these held modifiers (HID modifier byte) is the stop key.
int32_t ah_stop_combo(uint8_t mods, uint32_t key);

}  // namespace desk
