#pragma once
// The keyboard layouts as an AI agent's viewer hears of them: the current language and the list
// ("layout-now"), and the answer to "layout-set" ("layout-done") once the switch is seen or its
// time is up. Calls marked "lock" run under the agent lock.
#include <cstdint>
#include <string>

#include "agent_state.h"
#include "platform/keyboard_layouts.h"

namespace desk {

// A "layout-set" that waits for its switch.
struct LayoutPending {
    char lang[16] = {};
    char id[24] = {};
    uint64_t deadline_us = 0;  // 0: none pending
};

inline constexpr uint64_t kLayoutWaitUs = 700'000;

// The current layout's language and the languages of all layouts, each once, in order, joined
// by ",".
struct LayoutTexts {
    std::string lang;
    std::string langs;
};
LayoutTexts layout_texts(const platform::LayoutsNow& now);

// The layout the viewer's "layout" value names: its second word as a layout id, exactly, else
// the first layout whose language is its first word up to "-"; -1 for none.
int layout_choice(const platform::LayoutsNow& now, const std::string& value);

// lock: takes the language and the list into the state (blanks of the language become "_",
// blanks of the list ","); marks them for the next report when they changed.
void set_layout(ah_state* s, const char* lang, const char* langs);
// lock: set_layout, then the due reports.
void ah_layout(ah_state* s, const char* lang, const char* langs, uint64_t now_us, ah_outbox* out);
// lock: set_layout and the answer "layout-done" with this request id ("0" when null or empty).
void ah_layout_answer(ah_state* s, const char* lang, const char* langs, const char* id,
                      uint64_t now_us, ah_outbox* out);

// lock: whether "layout-set" waits for a switch (then it is stored in pending, due at now +
// 700 ms) rather than being answered at once from the current layout.
bool layout_set_waits(const ah_state* s, bool input_off, const char* lang, const char* id,
                      uint64_t now_us, LayoutPending* pending);

enum class LayoutOutcome { waiting, switched, not_switched };
// lock: on each watch tick: answers the pending request when the current language is the one
// asked for (up to its first blank, "-" or "_") or its time is up, and clears it.
LayoutOutcome layout_pending_tick(ah_state* s, LayoutPending* pending, const char* lang,
                                  const char* langs, uint64_t now_us, ah_outbox* out);

}  // namespace desk
