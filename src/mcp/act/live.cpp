// The live record's readers of host reports and the check before every action.
#include "mcp/act/live.h"

#include <limits>

#include <fmt/format.h>

#include "mcp/decimal.h"

namespace mcp::act {
namespace {

// Appends the newest item and drops the oldest from the front until the bound holds. One lock
// covers both steps, so a reader never sees a list above its bound.
template <class T>
void push_bounded(Live::Guarded<std::vector<T>>& list, T item, size_t bound) {
    std::lock_guard hold(list.lock);
    list.value.push_back(std::move(item));
    while (list.value.size() > bound) list.value.erase(list.value.begin());
}

}  // namespace

Pause Pause::until_after(Instant now, uint64_t ms) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The milliseconds left before the clock's largest instant. Adding more than that would
    // overflow, so such a count becomes Instant::max(). The negative test comes first because a
    // negative room cast to unsigned would look enormous.
    const auto room = duration_cast<milliseconds>(Instant::max() - now).count();
    if (room < 0 || ms >= static_cast<uint64_t>(room)) return until(Instant::max());
    return until(now + milliseconds(static_cast<int64_t>(ms)));
}

// Takes up to three pieces between blanks and ignores the rest: "en en,ru 7" gives name "en", list
// {en, ru} and id 7, while "?" alone gives an empty name and list.
std::pair<Layout, std::optional<uint64_t>> Layout::parse(std::string_view text) {
    std::string_view pieces[3];
    size_t n = 0;
    size_t at = 0;
    while (n < 3) {
        const size_t blank = text.find(' ', at);
        pieces[n++] = text.substr(at, blank == std::string_view::npos ? std::string_view::npos
                                                                      : blank - at);
        if (blank == std::string_view::npos) break;
        at = blank + 1;
    }
    Layout layout;
    layout.name = pieces[0] == "?" ? std::string() : std::string(pieces[0]);
    if (n >= 2) {
        std::string_view list = pieces[1];
        size_t from = 0;
        // The bound is inclusive because a trailing comma leaves `from` equal to the size; substr
        // then yields an empty item, which is skipped like the blank in "en,,ru".
        while (from <= list.size()) {
            const size_t comma = list.find(',', from);
            const auto item = list.substr(from, comma == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : comma - from);
            if (!item.empty()) layout.list.emplace_back(item);
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
    }
    std::optional<uint64_t> id;
    // An unreadable id comes back as nullopt and the layout is still returned, so the report is
    // used even if no question can be matched to it.
    if (n >= 3) id = decimal_u64(pieces[2]);
    return {std::move(layout), id};
}

std::optional<AgentError> Live::check(Instant now) const {
    if (stopped.load())
        return AgentError{tools::ErrorCode::Stopped,
                          "the person at the remote computer stopped you; the session is over. "
                          "Ask the user."};
    // Copied once, so both tests below judge the same pause even if the event thread replaces it
    // in between.
    const Pause p = pause.get();
    if (p.is_held())
        return AgentError{tools::ErrorCode::PausedByHuman,
                          "the user took control in Halvane; wait until they give it back, or "
                          "ask them."};
    if (!p.free_at(now))
        return AgentError{tools::ErrorCode::PausedByHuman,
                          "the person at the remote computer is using it right now; try again in "
                          "a few seconds."};
    if (auto name = blocked.get())
        return AgentError{tools::ErrorCode::BlockedApp,
                          fmt::format("{} is in front and agents may not use it; ask the user to "
                                      "switch away from it.",
                                      *name)};
    return std::nullopt;
}

void Live::field_said(std::string_view text, bool done) {
    // Set by any field report, even one that does not parse. Runner::field_now reads it to avoid
    // waiting on a host that has never reported a field.
    field_heard.exchange(true);
    if (!done) {
        field.put(field::Field::parse(text));
        return;
    }
    auto answer = field::Field::parse_answer(text);
    if (!answer) return;
    // The list takes a copy, and only then is the field moved into `field`; in the reverse order
    // the stored answer would be left moved-from. An answer without a field clears `field`.
    push_bounded(field_answers, *answer, kFieldAnswers);
    field.put(std::move(answer->second));
}

void Live::layout_said(std::string_view text, bool done) {
    auto [parsed, id] = Layout::parse(text);
    // Stored as a copy because the next line may move `parsed` away. Any report updates the
    // current layout, but only a finished one with an id is kept as an answer.
    layout.put(parsed);
    if (done && id) push_bounded(layout_answers, std::pair{*id, std::move(parsed)}, kLayoutAnswers);
}

void Live::tree_said(std::string_view text) {
    // A tree that fails to parse is dropped without a trace, so tree_answer for its id keeps
    // returning nullopt. A fifth tree pushes out the oldest.
    if (auto tree = inspect::Tree::parse(text)) push_bounded(trees, std::move(*tree), kTrees);
}

std::optional<inspect::Tree> Live::tree_answer(uint64_t id) const {
    std::lock_guard hold(trees.lock);
    // Returns a copy made under the lock, since a later tree_said may erase the entry.
    for (const auto& t : trees.value) {
        if (t.id == id) return t;
    }
    return std::nullopt;
}

void Live::size_said(std::string_view text) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return;
    const auto w = decimal_u32(text.substr(0, x));
    const auto h = decimal_u32(text.substr(x + 1));
    if (w && h) size.put(std::pair{*w, *h});
}

}  // namespace mcp::act
