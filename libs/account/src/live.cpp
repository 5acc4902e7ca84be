// Live-session records, the merge of marks with the book's computers, and a view's signals.
#include "account/live.h"

#include <sodium.h>

#include <array>

#include "base/hex.h"
#include "json_fields.h"

namespace account::live {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An optional text or flag: absent keeps the default, a wrong type refuses the record.
template <typename T, typename Read>
bool optional_member(const json& object, const char* name, T& out, Read read) {
    // The presence test comes first because the readers answer false for a missing member as well
    // as for a wrong type. A member that is present but null counts as a wrong type.
    return !object.contains(name) || read(object, name, out);
}

std::optional<Mark> read_mark(const json& value) {
    Mark mark;
    if (!value.is_object() || !detail::read_text(value, "slot", mark.slot) ||
        !detail::read_text(value, "device_id", mark.device_id) ||
        !detail::read_text(value, "device_name", mark.device_name) ||
        !detail::read_text(value, "since", mark.since) ||
        !optional_member(value, "platform", mark.platform, detail::read_text) ||
        !optional_member(value, "agent", mark.agent, detail::read_flag) ||
        !optional_member(value, "mine", mark.mine, detail::read_flag)) {
        return std::nullopt;
    }
    return mark;
}

}  // namespace

std::string path(std::string_view slot) {
    return "/v1/address-book/live/" + std::string(slot);
}

// Eight random bytes become 16 hex digits.
std::string new_lease() {
    std::array<uint8_t, 8> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    return base::to_hex(bytes);
}

ordered_json hold_body(bool agent, std::string_view lease) {
    ordered_json body;
    // Left out when false, not sent as false. ordered_json keeps insertion order, so "agent" comes
    // before "lease" when it is there.
    if (agent) body["agent"] = true;
    body["lease"] = std::string(lease);
    return body;
}

ordered_json release_body(std::string_view lease) {
    return {{"lease", std::string(lease)}};
}

// A missing or null "sessions" means no sessions and gives an empty list. Another type in its
// place, or a single bad mark, gives nullopt.
std::optional<std::vector<Mark>> read_marks(const json& value) {
    if (!value.is_object()) return std::nullopt;
    std::vector<Mark> marks;
    const auto list = value.find("sessions");
    if (list == value.end() || list->is_null()) return marks;
    if (!list->is_array()) return std::nullopt;
    for (const auto& entry : *list) {
        auto mark = read_mark(entry);
        if (!mark) return std::nullopt;
        marks.push_back(std::move(*mark));
    }
    return marks;
}

ordered_json to_json(const std::vector<Mark>& marks) {
    ordered_json list = ordered_json::array();
    for (const auto& m : marks) {
        list.push_back({{"slot", m.slot},
                        {"device_id", m.device_id},
                        {"device_name", m.device_name},
                        {"platform", m.platform},
                        {"agent", m.agent},
                        {"since", m.since},
                        {"mine", m.mine}});
    }
    ordered_json out;
    out["sessions"] = std::move(list);
    return out;
}

// The form for a session already matched to a computer: computer_id stands where a mark has its
// slot.
ordered_json to_json(const LiveSession& s) {
    return {{"computer_id", s.computer_id}, {"device_id", s.device_id},
            {"device_name", s.device_name}, {"platform", s.platform},
            {"agent", s.agent},             {"since", s.since},
            {"mine", s.mine}};
}

// Joins on the slot and keeps the order of the marks. With marks for slots A, B and A and a map
// holding only A to c1, the result is two sessions of c1; the mark for B is dropped.
std::vector<LiveSession> of_book(const std::vector<Mark>& marks,
                                 const std::map<std::string, std::string>& computer_of_slot) {
    std::vector<LiveSession> out;
    for (const auto& m : marks) {
        const auto it = computer_of_slot.find(m.slot);
        if (it == computer_of_slot.end()) continue;
        out.push_back({it->second, m.device_id, m.device_name, m.platform, m.agent, m.since, m.mine});
    }
    return out;
}

// No method here lowers the flag again, so each later wait also answers stop. It is set under the
// mutex so that a waiter between its test and its sleep cannot miss it; notifying after the unlock
// lets the woken thread take the mutex at once.
void SessionSignals::fire_stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

void SessionSignals::set_agent(bool active) {
    {
        std::lock_guard lock(mutex_);
        // An unchanged value wakes nobody. Two flips before the waiter looks leave agent_changed_
        // set though the value is back where it was, so a wake does not prove a different value.
        if (agent_ == active) return;
        agent_ = active;
        agent_changed_ = true;
    }
    changed_.notify_all();
}

// Ends the wait just as fire_stop does: wait answers Wake::stop for both.
void SessionSignals::drop_agent() {
    {
        std::lock_guard lock(mutex_);
        agent_gone_ = true;
    }
    changed_.notify_all();
}

// Tests the flags before the first sleep, so a signal raised before the call is not lost. When
// several reasons hold together, stop beats agent and agent beats the timer.
Wake SessionSignals::wait(uint64_t deadline_us) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_ || agent_gone_) return Wake::stop;
        // The flag stays set here. Until agent() is called, each further wait returns at once with
        // this answer, unless a stop comes first.
        if (agent_changed_) return Wake::agent;
        if (timer_.clock().now_us() >= deadline_us) return Wake::timer;
        // An early or spurious return does no harm, since the loop tests everything again.
        timer_.wait_until(changed_, lock, deadline_us);
    }
}

// Reading also acknowledges the change. Both happen under one lock, so a set_agent that follows
// raises a new wake.
bool SessionSignals::agent() {
    std::lock_guard lock(mutex_);
    agent_changed_ = false;
    return agent_;
}

}  // namespace account::live
