// Questions to the host whose answers arrive in the live record: the keyboard layout in effect,
// switching it, and the focused field.
#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "mcp/act/runner.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tools::ErrorCode;

// The waits below poll the live record at this step, because the event thread fills it without
// waking the runner.
constexpr auto kStep = 10ms;
constexpr auto kLayoutWait = 600ms;
constexpr auto kSwitchWait = 4500ms;
constexpr auto kFieldWait = 400ms;

// Shared by all sessions, so a late answer never matches a later question.
std::atomic<uint64_t> layout_requests{0};
// Counted apart from layout requests. The two may use the same number without harm, as their
// answers are kept in separate lists.
std::atomic<uint64_t> field_questions{0};

// An empty result means no answer yet. For fields T is itself optional, so a filled result holding
// an empty value means the host answered that no field has the focus.
template <class T>
std::optional<T> answer_to(const Live::Guarded<std::vector<std::pair<uint64_t, T>>>& answers,
                           uint64_t id) {
    std::lock_guard hold(answers.lock);
    for (const auto& [n, value] : answers.value) {
        if (n == id) return value;
    }
    return std::nullopt;
}

}  // namespace

asio::awaitable<void> Runner::layout_restored() {
    // The id is cleared before the wait, so one restore is waited for once at most, even if it
    // times out. A timeout is not reported; the caller goes on.
    const auto id = std::exchange(state.layout_back_id, std::nullopt);
    if (!id) co_return;
    const auto sent = clock.now();
    while (!answer_to(live.layout_answers, *id) && clock.now() - sent < kSwitchWait)
        co_await clock.sleep(kStep);
}

asio::awaitable<std::optional<Layout>> Runner::layout_now() {
    // Comes first because, while an earlier switch is still being undone, live.layout may hold a
    // layout that is about to change.
    co_await layout_restored();
    const auto start = clock.now();
    for (;;) {
        // Looked up before the time test, so a layout already known returns without sleeping.
        // Nullopt means nothing was reported within 600 ms, which set_layout reads as a host too
        // old to switch.
        if (auto layout = live.layout.get()) co_return layout;
        if (clock.now() - start >= kLayoutWait) co_return std::nullopt;
        co_await clock.sleep(kStep);
    }
}

asio::awaitable<std::variant<Layout, AgentError>> Runner::set_layout(std::string name) {
    const auto before = co_await layout_now();
    if (!before)
        co_return AgentError{ErrorCode::HostOutdated,
                             "Halvane on that computer is too old to switch its keyboard layout: "
                             "ask the user to update it there; meanwhile type with method unicode"};
    // An empty list means the host named no layouts, not that it has none, so the switch is then
    // tried instead of refused.
    if (!before->list.empty() &&
        std::find(before->list.begin(), before->list.end(), name) == before->list.end())
        co_return AgentError{ErrorCode::LayoutUnavailable,
                             fmt::format("that computer has no {} keyboard layout, only {}: type "
                                         "with method unicode",
                                         name, fmt::join(before->list, ", "))};
    // The id travels with the request, as in "ru 5", and only an answer carrying the same id ends
    // the wait below.
    const uint64_t id = layout_requests.fetch_add(1);
    engine.control(view, "layout-set", fmt::format("{} {}", name, id));
    const auto sent = clock.now();
    std::optional<Layout> answer;
    while (!(answer = answer_to(live.layout_answers, id))) {
        if (clock.now() - sent >= kSwitchWait)
            co_return AgentError{ErrorCode::HostNotResponding,
                                 "the remote computer did not answer about its keyboard layout: "
                                 "take a screenshot, then try again, or type with method unicode"};
        // The wait can last 4.5 seconds, long enough for a person to stop or pause the agent, so
        // permission is checked again at each step. The request already sent is not withdrawn.
        if (auto refused = live.check(clock.now())) co_return *refused;
        co_await clock.sleep(kStep);
    }
    // An answer alone is not success: it carries the layout now in effect, so asking for "ru" and
    // hearing "en" means that the switch did not take.
    if (answer->name != name)
        co_return AgentError{
            ErrorCode::LayoutNotSwitched,
            fmt::format("the keyboard layout there stayed {}: the window in front did not take "
                        "{}, nothing was typed. Click into the field you mean and try again, or "
                        "type with method unicode",
                        answer->name.empty() ? "unknown" : answer->name, name)};
    co_return *answer;
}

asio::awaitable<FieldNow> Runner::field_now() {
    // Returns the same default value as a timeout, but at once, sparing the 400 ms wait.
    if (!live.field_heard.load()) co_return FieldNow{};
    const uint64_t id = field_questions.fetch_add(1);
    engine.control(view, "field?", std::to_string(id));
    const auto asked = clock.now();
    for (;;) {
        if (auto answer = answer_to(live.field_answers, id)) {
            // Tests the inner optional: the answer has arrived, and it says that there is no
            // field.
            if (!*answer) co_return FieldNow{FieldNow::Outcome::NoField, std::nullopt};
            co_return FieldNow{FieldNow::Outcome::Field, std::move(*answer)};
        }
        if (clock.now() - asked >= kFieldWait) co_return FieldNow{};
        co_await clock.sleep(kStep);
    }
}

}  // namespace mcp::act
