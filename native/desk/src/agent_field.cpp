// The focused field's line: its fields, and the excerpt of the value around the caret.
#include "agent_field.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent_text.h"

namespace desk {
namespace {

// Turns a read of the focused element into one bounded, tab-separated line and keeps the latest
// line in the agent state. ax_field_of copies the platform's read into a plain record, and
// field_encode formats that record, taking from excerpt_of a window of the value chosen by the
// caret. ah_field_now stores the line and marks it only when it differs from the stored one, while
// ah_field_answer stores it and queues it at once. Both write s->field, so an answer also becomes
// the text that later reads are compared with.
constexpr int64_t kMaxLetters = 500;
constexpr size_t kMaxBytes = 600;
// The window may begin up to 350 letters before the caret, which leaves 150 of the 500 for the
// text after it unless the byte limit ends it sooner.
constexpr int64_t kBeforeCaret = 350;

// One character of the value: its byte offset and byte length, its UTF-16 units, and the bytes it
// takes once escaped.
struct Letter {
    size_t at, len;
    int units;
    size_t escaped;
};

struct Excerpt {
    std::string text;
    int64_t skipped_units = 0;
    bool cut = false;
};

std::vector<Letter> letters_of(const char* v, size_t n) {
    std::vector<Letter> out;
    char scratch[4];
    // The loop ends only because each length from ah_letter moves the offset forward.
    for (size_t at = 0; at < n;) {
        int units = 1;
        const size_t len = ah_letter(v + at, n - at, &units);
        out.push_back({at, len, units, ah_escape_letter(v + at, len, scratch)});
        at += len;
    }
    return out;
}

// The character the caret is at; -1 when unknown.
int64_t caret_of(const ax_field& f, const std::vector<Letter>& letters) {
    if (f.sel_start < 0 || f.excerpt_start < 0) return -1;
    // The selection counts from the start of the whole value, the letters from the excerpt:
    // selection 120 with excerpt start 100 gives target 20.
    const int64_t target = f.sel_start - f.excerpt_start;
    int64_t units = 0;
    for (size_t i = 0; i < letters.size(); ++i) {
        // Gives the first letter that starts at or after the target. With letters of 1, 2 and 1
        // units and target 2, the starts are 0, 1 and 3, so the result is index 2.
        if (units >= target) return int64_t(i);
        units += letters[i].units;
    }
    return int64_t(letters.size());
}

Excerpt excerpt_of(const ax_field& f) {
    const size_t n = ::strnlen(f.value, sizeof f.value);
    const auto letters = letters_of(f.value, n);
    const int64_t count = int64_t(letters.size());
    size_t escaped = 0;
    int64_t units = 0;
    for (const Letter& l : letters) {
        escaped += l.escaped;
        units += l.units;
    }
    int64_t skip = 0;
    // A value within both limits is kept whole, whatever the caret.
    if (count > kMaxLetters || escaped > kMaxBytes) {
        const int64_t caret = caret_of(f, letters);
        skip = std::max<int64_t>(0, (caret < 0 ? 0 : caret) - kBeforeCaret);
        // Near the end the window slides back to stay full: with 1000 letters and the caret at
        // 900, skip is first 550, which leaves 450, so it becomes 500.
        if (count - skip < kMaxLetters) skip = std::max<int64_t>(0, count - kMaxLetters);
    }
    Excerpt e;
    for (int64_t i = 0; i < skip; ++i) e.skipped_units += letters[size_t(i)].units;
    int64_t emitted = 0;
    int64_t i = skip;
    char buf[4];
    for (; i < count && emitted < kMaxLetters; ++i) {
        const Letter& l = letters[size_t(i)];
        // Tested before appending, so the text stays within 600 bytes and no escape is split.
        if (e.text.size() + l.escaped > kMaxBytes) break;
        e.text.append(buf, ah_escape_letter(f.value + l.at, l.len, buf));
        ++emitted;
    }
    // Text is missing when letters were dropped at either end, when the read began past the start,
    // or when the known whole length exceeds the units read. A length of -1 proves nothing and is
    // left out.
    e.cut = skip > 0 || i < count || f.excerpt_start != 0 || (f.length >= 0 && units < f.length);
    return e;
}

}  // namespace

void ax_field_of(const platform::FocusedField& read, ax_field* f) {
    *f = ax_field{};
    f->present = 1;
    ah_cut(f->role, sizeof f->role, read.role.c_str());
    ah_cut(f->label, sizeof f->label, read.label.c_str());
    // Returns before the value, selection and length are copied, so for a secret field they keep
    // the defaults set by the reset above.
    if (read.secret) {
        f->flags = kFieldPassword;
        return;
    }
    if (read.multi_line) f->flags |= kFieldMultiLine;
    if (!read.has_value) {
        f->flags |= kFieldNoValue;
        return;
    }
    if (read.read_only) f->flags |= kFieldReadOnly;
    // A selection needs both numbers; with one unknown, both stay -1.
    if (read.sel_start >= 0 && read.sel_len >= 0) {
        f->sel_start = read.sel_start;
        f->sel_len = read.sel_len;
    }
    f->length = read.length;
    f->excerpt_start = read.excerpt_start;
    ah_cut(f->value, sizeof f->value, read.value.c_str());
}

int32_t ah_field_wanted(const ah_state* s, uint64_t now_us) {
    return ah_active(s) && s->blocked == 0 && now_us >= s->paused_until;
}

void field_encode(const ah_state* s, const ax_field* f, uint64_t now_us, char* out) {
    // Emptied first, so the early return leaves an empty line, which ah_field_now can still see as
    // a change.
    out[0] = '\0';
    if (f == nullptr || !f->present || !s->allowed || s->agent[0] == '\0' || s->blocked ||
        now_us < s->paused_until) {
        return;
    }
    char role[24];
    ah_take(role, sizeof role, f->role);
    for (char* p = role; *p != '\0'; ++p) {
        if (*p == ' ') *p = '_';
    }
    const bool bare = (f->flags & (kFieldPassword | kFieldNoValue)) != 0;
    const Excerpt e = bare ? Excerpt{} : excerpt_of(*f);
    static const char* const kWords[] = {"password", "readonly", "multiline", "cut", "novalue"};
    // These bits follow the word order of kWords, not the kField values: kFieldNoValue is 8 there
    // but 16 here, because "cut" takes the fourth place.
    const int32_t bits = (f->flags & kFieldPassword ? 1 : 0) | (f->flags & kFieldReadOnly ? 2 : 0) |
                         (f->flags & kFieldMultiLine ? 4 : 0) | (e.cut ? 8 : 0) |
                         (f->flags & kFieldNoValue ? 16 : 0);
    char flags[64];
    ah_words(kWords, 5, bits, flags, sizeof flags);
    char selection[48] = "-";
    if (f->sel_start >= 0 && f->sel_len >= 0) {
        std::snprintf(selection, sizeof selection, "%" PRId64 "+%" PRId64, f->sel_start,
                      f->sel_len);
    }
    char length[24] = "-";
    if (f->length >= 0) std::snprintf(length, sizeof length, "%" PRId64, f->length);
    // The offset is that of the text sent, not of the read: excerpt start 100 with 50 units
    // skipped gives 150.
    const int64_t offset = bare ? 0 : f->excerpt_start + e.skipped_units;
    char label[121];
    ah_take(label, sizeof label, f->label);
    // The buffer must hold 1000 bytes. The longest parts are 23, 63, 39, 19, 20, 120 and 600
    // bytes, with six tabs 890, so the excerpt at the end is not cut.
    std::snprintf(out, 1000, "%s\t%s\t%s\t%s\t%" PRId64 "\t%s\t%s", role[0] ? role : "custom",
                  flags, selection, length, offset, label, e.text.c_str());
}

void ah_field_now(ah_state* s, const ax_field* f, uint64_t now_us, ah_outbox* out) {
    char line[sizeof s->field];
    field_encode(s, f, now_us, line);
    if (std::strcmp(line, s->field) != 0) {
        std::memcpy(s->field, line, sizeof line);
        s->field_dirty = 1;
    }
    ah_tick(s, now_us, out);
}

void ah_field_answer(ah_state* s, const ax_field* f, const char* id, uint64_t now_us,
                     ah_outbox* out) {
    field_encode(s, f, now_us, s->field);
    // The answer has just carried this line, so the mark for a separate report is cleared.
    s->field_dirty = 0;
    s->field_sent = now_us;
    char value[24 + sizeof s->field];
    std::snprintf(value, sizeof value, "%.23s\t%s", id != nullptr && id[0] ? id : "0", s->field);
    ah_queue(out, "field-done", value);
}

}  // namespace desk
