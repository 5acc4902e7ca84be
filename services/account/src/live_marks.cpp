// The service's live marks.
#include "live_marks.h"

#include <ctime>

namespace acctsvc {

// Keeps the marks in a map nested by account and slot, and turns their times into text for
// replies. hold and list call lapse first, so a mark that ran out goes away when its account is
// next used and no timer is needed. release does not check the time and only matches the lease.
// The current time comes from the caller in Unix seconds; nothing here reads a clock.
std::string utc_text(uint64_t unix_s) {
    const std::time_t t = static_cast<std::time_t>(unix_s);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

void LiveMarks::lapse(const std::string& account, uint64_t now_s) {
    const auto found = marks_.find(account);
    if (found == marks_.end()) return;
    // A mark renewed at second 100 is still held at 129 and dropped at 130.
    std::erase_if(found->second,
                  [&](const auto& entry) { return now_s >= entry.second.renewed_s + kLiveLapseS; });
    if (found->second.empty()) marks_.erase(found);
}

std::optional<std::string> LiveMarks::hold(const std::string& account, const std::string& slot,
                                           const LiveDevice& device, bool agent,
                                           const std::string& lease, uint64_t now_s) {
    // Has to run before the reference below is taken: lapse may erase the account's whole inner
    // map, which would leave held dangling.
    lapse(account, now_s);
    auto& held = marks_[account];
    const auto it = held.find(slot);
    // Only the device id decides a refusal. The same device passes with any lease, and so can
    // replace its own mark without releasing it first.
    if (it != held.end() && it->second.device.id != device.id) return it->second.device.name;
    // A renewal keeps its start; a new lease of the same device is a new session.
    const bool renewal = it != held.end() && it->second.lease == lease;
    const uint64_t since = renewal ? it->second.since_s : now_s;
    held[slot] = Held{device, agent, lease, since, now_s};
    return std::nullopt;
}

void LiveMarks::release(const std::string& account, const std::string& slot,
                        const std::string& lease) {
    const auto found = marks_.find(account);
    if (found == marks_.end()) return;
    const auto it = found->second.find(slot);
    // A late release from a session that was since replaced finds another lease here and leaves
    // the newer mark in place.
    if (it != found->second.end() && it->second.lease == lease) found->second.erase(it);
}

std::vector<account::live::Mark> LiveMarks::list(const std::string& account,
                                                  const std::string& device_id, uint64_t now_s) {
    lapse(account, now_s);
    std::vector<account::live::Mark> out;
    const auto found = marks_.find(account);
    if (found == marks_.end()) return out;
    for (const auto& [slot, held] : found->second) {
        out.push_back({slot, held.device.id, held.device.name, held.device.platform, held.agent,
                       utc_text(held.since_s), held.device.id == device_id});
    }
    return out;
}

}  // namespace acctsvc
