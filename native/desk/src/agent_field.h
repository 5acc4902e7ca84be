#pragma once
// The focused text field as an AI agent's viewer is told of it: one line of seven tab-separated
// fields (role, flags, selection, length, offset, label, an escaped excerpt around the caret),
// answered to "field?" and reported as "field" while it changes. Calls marked "lock" run under
// the agent lock.
#include <cstdint>

#include "agent_state.h"
#include "platform/accessibility.h"

namespace desk {

enum : int32_t {
    kFieldPassword = 1,
    kFieldReadOnly = 2,
    kFieldMultiLine = 4,
    kFieldNoValue = 8,
};

// The focused element as read from the front application. Offsets and lengths in UTF-16 units.
struct ax_field {
    int32_t present = 0;  // 1 when a focused element with a role was read
    char role[24] = {};
    char label[121] = {};
    int32_t flags = 0;
    int64_t sel_start = -1;  // -1: unknown
    int64_t sel_len = -1;
    int64_t length = -1;  // of the whole value
    int64_t excerpt_start = 0;
    char value[8192] = {};  // UTF-8 excerpt of the value beginning at excerpt_start
};

// The record of a focused element as the accessibility facility read it (texts cut at whole
// characters to the record's sizes).
void ax_field_of(const platform::FocusedField& read, ax_field* f);

// lock: whether a field read is worth its cost: an agent is active, not paused, not blocked.
int32_t ah_field_wanted(const ah_state* s, uint64_t now_us);
// lock: the line for `f` into out (1000 bytes); empty when there is nothing to tell the agent.
void field_encode(const ah_state* s, const ax_field* f, uint64_t now_us, char* out);
// lock: an unprompted read: stored, marked for the next report when it changed.
void ah_field_now(ah_state* s, const ax_field* f, uint64_t now_us, ah_outbox* out);
// lock: the answer to "field?" with this request id ("0" when null or empty).
void ah_field_answer(ah_state* s, const ax_field* f, const char* id, uint64_t now_us,
                     ah_outbox* out);

}  // namespace desk
