/*
 * Translates the engine's numeric codes and Russian texts into the step the viewer takes next:
 * progress JSON to show, a pair retry, a connection or an end. step picks the case by code and by
 * what StepMemory says has already happened, then the helpers search the text for known fragments.
 * Nothing is stored here, so the caller must keep StepMemory up to date between calls.
 */
#include "view/state.h"

#include <utility>

namespace state {
namespace {

using nlohmann::json;

// Codes outside these seven give a default Step.
constexpr uint32_t kResolving = 3;
constexpr uint32_t kPunching = 4;
constexpr uint32_t kAwaitingHost = 5;
constexpr uint32_t kUp = 6;
constexpr uint32_t kRefused = 7;
constexpr uint32_t kFailed = 8;
constexpr uint32_t kEnded = 9;

constexpr uint8_t kPairRetries = 2;

// The engine's texts are matched by fragments, first match wins; the fragments below are
// deliberately short so that the engine's longer variants ("через реле (оно ближе ...)",
// "вход по паролю временно заблокирован") still match.
struct Rule {
    std::string_view fragment;
    std::string_view result;
};

// Order matters when a text holds several fragments. The word "только" matters too: without it,
// "вход по паролю временно заблокирован" would match auth before reaching locked.
constexpr Rule kRejectRules[] = {
    {"ИИ-агент", "agent_disabled"},   {"неверный пароль", "auth"}, {"только вход по паролю", "auth"},
    {"не подтвержд", "timeout"},       {"занято", "busy"},          {"заблокирован", "locked"},
};

constexpr Rule kFailRules[] = {
    {"не в сети", "offline"},
    {"такого адреса нет", "not_found"},
    {"ключ удал", "host_key_changed"},
    {"нет билета", "service"},
};

constexpr std::string_view kOtherComputer = "другой компьютер";
constexpr std::string_view kRelayWord = "реле";

// A plain byte search, so letter case must match exactly.
bool has(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

Step show(json progress) {
    Step s;
    s.kind = Step::Kind::Show;
    s.progress = std::move(progress);
    return s;
}

Step failure(std::string_view reason) {
    return show({{"state", "failed"}, {"path", nullptr}, {"detail", {{"reason", reason}}}});
}

Step attempt_failed(const StepMemory& m, std::string_view text) {
    // Tested before kFailRules so that a pair reaching another computer is tried again first.
    // pair_retries of 0 and 1 give retry 1 and 2; at 2 the result is pair_gone. Without a pair,
    // this text goes through the ordinary rules.
    if (m.by_pair && has(text, kOtherComputer)) {
        if (m.pair_retries >= kPairRetries) return failure("pair_gone");
        Step s;
        s.kind = Step::Kind::RetryPair;
        s.retry = static_cast<uint8_t>(m.pair_retries + 1);
        return s;
    }
    for (const Rule& r : kFailRules) {
        if (!has(text, r.fragment)) continue;
        // A pair whose address is gone is the pair's fault, not a wrong number.
        if (m.by_pair && r.result == "not_found") return failure("pair_gone");
        return failure(r.result);
    }
    // A text that no rule knows is reported as a timeout.
    return failure("timeout");
}

Step connected(std::string_view text, std::string_view view_id) {
    Step s;
    s.kind = Step::Kind::Connected;
    // The path is known only from the text: any mention of the relay word means relay, its absence
    // means direct.
    s.relay = has(text, kRelayWord);
    s.progress = {{"state", "connected"},
                  {"path", s.relay ? "relay" : "direct"},
                  {"detail", {{"session_id", view_id}}}};
    return s;
}

// A password refusal is shown as the state "auth", not "failed"; password_given then tells a wrong
// password from one still to be asked for. Other reasons end as failures.
Step refused(const StepMemory& m, std::string_view text) {
    const std::string reason = reject_reason(text);
    if (reason != "auth") return failure(reason);
    return show({{"state", "auth"},
                 {"path", nullptr},
                 {"detail", {{"auth", m.password_given ? "wrong" : "required"}}}});
}

}  // namespace

Step step(const StepMemory& memory, uint32_t code, std::string_view text, std::string_view view_id) {
    // An end before any connection changes nothing on screen, whereas a failure after connecting
    // counts as the end of the session. Both are settled before the switch, so attempt_failed sees
    // only attempts that never connected.
    if (code == kEnded) return memory.connected ? Step{Step::Kind::Ended, {}, false, 0} : Step{};
    if (code == kFailed && memory.connected) return Step{Step::Kind::Ended, {}, false, 0};
    switch (code) {
        case kResolving: return show({{"state", "resolving"}, {"path", nullptr}});
        case kPunching:
            return show({{"state", "punching"}, {"path", nullptr}, {"detail", {{"deadline_ms", 1200}}}});
        case kAwaitingHost:
            return show({{"state", "awaiting_host"},
                         {"path", nullptr},
                         {"detail", {{"sas", sas_of(text)}, {"timeout_s", 60}}}});
        // A repeated kUp is ignored, so Connected is produced once as long as the caller records
        // the connection in memory.
        case kUp: return memory.connected ? Step{} : connected(text, view_id);
        case kRefused: return refused(memory, text);
        case kFailed: return attempt_failed(memory, text);
        default: return Step{};
    }
}

// The first matching rule decides. refused relies on the exact result "auth", so renaming it in
// kRejectRules would turn password prompts into failures.
std::string reject_reason(std::string_view text) {
    for (const Rule& r : kRejectRules)
        if (has(text, r.fragment)) return std::string(r.result);
    return "rejected";
}

std::string sas_of(std::string_view text) {
    constexpr std::string_view kMarker = "сверки";
    // The last marker is used, so digits before it cannot leak into the code. Without a marker the
    // whole text is scanned.
    const size_t at = text.rfind(kMarker);
    if (at != std::string_view::npos) text.remove_prefix(at + kMarker.size());
    std::string out;
    bool gap = false;
    for (const char c : text) {
        if (c == ' ') {
            // A space is only remembered here and written before the next digit, which drops
            // leading and trailing spaces and merges runs: "сверки: 12  34 " gives "12 34". Other
            // characters vanish without leaving a gap, so "12-34" gives "1234".
            gap = !out.empty();
        } else if (c >= '0' && c <= '9') {
            if (gap) out.push_back(' ');
            gap = false;
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace state
