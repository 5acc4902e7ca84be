// The keyboard layout's reports and answers to an AI agent's viewer.
#include "agent_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agent_text.h"

namespace desk {

// Reduces the platform's layouts to a current language and a list, and keeps both in the agent
// state for reports and answers. set_layout cleans and stores the texts and marks a change;
// ah_layout then leaves the sending to ah_tick, while ah_layout_answer queues "layout-done" at
// once. A request that has to wait is put into a LayoutPending by layout_set_waits, and
// layout_pending_tick ends it on a match or at its deadline. layout_choice stands apart and finds
// the layout a request names.
LayoutTexts layout_texts(const platform::LayoutsNow& now) {
    LayoutTexts t;
    // An index outside the list leaves the current language empty.
    if (now.current >= 0 && now.current < int(now.layouts.size())) {
        t.lang = now.layouts[size_t(now.current)].language;
    }
    std::vector<std::string> seen;
    for (const auto& l : now.layouts) {
        // Layouts of en, de and en give "en,de"; one without a language is passed over.
        if (l.language.empty() || std::find(seen.begin(), seen.end(), l.language) != seen.end()) {
            continue;
        }
        seen.push_back(l.language);
        if (!t.langs.empty()) t.langs += ',';
        t.langs += l.language;
    }
    return t;
}

int layout_choice(const platform::LayoutsNow& now, const std::string& value) {
    const size_t blank = value.find(' ');
    // Without a blank the whole value is the first word. For "en-US x1" the first word is "en-US",
    // the language "en" and the id "x1".
    const std::string first = value.substr(0, blank);
    const std::string lang = first.substr(0, first.find('-'));
    std::string id;
    if (blank != std::string::npos) {
        const size_t from = value.find_first_not_of(' ', blank);
        if (from != std::string::npos) id = value.substr(from, value.find(' ', from) - from);
    }
    for (size_t i = 0; !id.empty() && i < now.layouts.size(); ++i) {
        if (now.layouts[i].id == id) return int(i);
    }
    // Reached when no id was given or none matched. An empty language is not looked up, or it
    // would match a layout that has none.
    for (size_t i = 0; !lang.empty() && i < now.layouts.size(); ++i) {
        if (now.layouts[i].language == lang) return int(i);
    }
    return -1;
}

void set_layout(ah_state* s, const char* lang, const char* langs) {
    char l[sizeof s->layout_lang];
    char ls[sizeof s->layout_langs];
    ah_take(l, sizeof l, lang != nullptr ? lang : "");
    ah_take(ls, sizeof ls, langs != nullptr ? langs : "");
    // The answer joins its parts with blanks, so a blank inside the language would shift the parts
    // after it.
    for (char* p = l; *p != '\0'; ++p) {
        if (*p == ' ') *p = '_';
    }
    for (char* p = ls; *p != '\0'; ++p) {
        if (*p == ' ') *p = ',';
    }
    // Compared after the cleaning, since the stored texts are cleaned too; raw text with a blank
    // would differ on each call.
    if (std::strcmp(l, s->layout_lang) != 0 || std::strcmp(ls, s->layout_langs) != 0) {
        std::memcpy(s->layout_lang, l, sizeof l);
        std::memcpy(s->layout_langs, ls, sizeof ls);
        s->layout_dirty = 1;
    }
}

void ah_layout(ah_state* s, const char* lang, const char* langs, uint64_t now_us, ah_outbox* out) {
    set_layout(s, lang, langs);
    ah_tick(s, now_us, out);
}

void ah_layout_answer(ah_state* s, const char* lang, const char* langs, const char* id,
                      uint64_t now_us, ah_outbox* out) {
    set_layout(s, lang, langs);
    char value[16 + 64 + 32];
    // The "?" holds the first place when the language is unknown.
    std::snprintf(value, sizeof value, "%s %s %.24s", s->layout_lang[0] ? s->layout_lang : "?",
                  s->layout_langs, id != nullptr && id[0] ? id : "0");
    ah_queue(out, "layout-done", value);
    s->layout_dirty = 0;
    s->layout_sent = now_us;
}

bool layout_set_waits(const ah_state* s, bool input_off, const char* lang, const char* id,
                      uint64_t now_us, LayoutPending* pending) {
    if (!ah_active(s) || input_off || lang == nullptr || lang[0] == '\0') return false;
    ah_cut(pending->lang, sizeof pending->lang, lang);
    ah_cut(pending->id, sizeof pending->id, id != nullptr && id[0] ? id : "0");
    // A request at 1,000,000 is due at 1,700,000.
    pending->deadline_us = now_us + kLayoutWaitUs;
    return true;
}

LayoutOutcome layout_pending_tick(ah_state* s, LayoutPending* pending, const char* lang,
                                  const char* langs, uint64_t now_us, ah_outbox* out) {
    // With no request pending this also returns waiting, so the caller has nothing to log.
    if (pending->deadline_us == 0) return LayoutOutcome::waiting;
    const size_t prefix = std::strcspn(pending->lang, " -_");
    const char* current = lang != nullptr ? lang : "";
    // The lengths must agree too: "en-US" has prefix 2, so "en" matches and "eng" does not. An
    // empty prefix matches nothing.
    const bool matched = prefix > 0 && std::strlen(current) == prefix &&
                         std::strncmp(current, pending->lang, prefix) == 0;
    if (!matched && now_us < pending->deadline_us) return LayoutOutcome::waiting;
    // Must come before the clearing below, because it reads the pending id.
    ah_layout_answer(s, lang, langs, pending->id, now_us, out);
    *pending = LayoutPending{};
    return matched ? LayoutOutcome::switched : LayoutOutcome::not_switched;
}

}  // namespace desk
