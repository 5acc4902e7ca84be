// The security log's and notifications' records and the feedback report.
#include "account/security.h"

#include "json_fields.h"

namespace account::security {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An optional text member: empty when absent; false when present but not a text.
bool read_optional_text(const json& value, const char* name, std::string& out) {
    // The presence test comes first, so a missing member succeeds without touching out, which
    // stays empty in a new record.
    return !value.contains(name) || detail::read_text(value, name, out);
}

// The id, kind and time are required; ip and device may be missing. An event with no ip is read
// with an empty one, but an ip that is a number voids the event.
std::optional<LogEvent> read_event(const json& value) {
    LogEvent e;
    if (!value.is_object() || !detail::read_text(value, "id", e.id) ||
        !detail::read_text(value, "kind", e.kind) || !detail::read_text(value, "at", e.at) ||
        !read_optional_text(value, "ip", e.ip) || !read_optional_text(value, "device", e.device)) {
        return std::nullopt;
    }
    return e;
}

// Works like read_event but has no ip: a member of that name is ignored.
std::optional<Notification> read_notification(const json& value) {
    Notification n;
    if (!value.is_object() || !detail::read_text(value, "id", n.id) ||
        !detail::read_text(value, "kind", n.kind) || !detail::read_text(value, "at", n.at) ||
        !read_optional_text(value, "device", n.device)) {
        return std::nullopt;
    }
    return n;
}

template <typename T, typename Read>
std::optional<std::vector<T>> read_list(const json& value, const char* name, Read read) {
    if (!value.is_object()) return std::nullopt;
    const auto list = value.find(name);
    // An empty array passes and gives an empty list, which callers can tell from the none of a
    // missing or mistyped one.
    if (list == value.end() || !list->is_array()) return std::nullopt;
    std::vector<T> out;
    for (const json& entry : *list) {
        auto item = read(entry);
        // One unreadable entry refuses the whole list, so a caller never gets a shortened log that
        // looks complete.
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace

std::optional<std::vector<LogEvent>> read_log(const json& value) {
    return read_list<LogEvent>(value, "events", read_event);
}

std::optional<std::vector<Notification>> read_feed(const json& value) {
    return read_list<Notification>(value, "notifications", read_notification);
}

ordered_json to_json(const std::vector<LogEvent>& events) {
    // Starting from an explicit array makes no events come out as []; a default value would come
    // out as null.
    ordered_json out = ordered_json::array();
    for (const LogEvent& e : events) {
        ordered_json entry;
        entry["id"] = e.id;
        entry["kind"] = e.kind;
        entry["at"] = e.at;
        // Written even when empty, so a reader of this form finds "" where the service sent no ip;
        // the same holds for device.
        entry["ip"] = e.ip;
        entry["device"] = e.device;
        out.push_back(std::move(entry));
    }
    return out;
}

ordered_json to_json(const std::vector<Notification>& notifications) {
    ordered_json out = ordered_json::array();
    for (const Notification& n : notifications) {
        ordered_json entry;
        entry["id"] = n.id;
        entry["kind"] = n.kind;
        entry["at"] = n.at;
        entry["device"] = n.device;
        out.push_back(std::move(entry));
    }
    return out;
}

ordered_json to_json(const Report& report) {
    ordered_json out;
    out["message"] = report.message;
    out["contact_ok"] = report.contact_ok;
    out["app_version"] = report.app_version;
    out["platform"] = report.platform;
    out["lang"] = report.lang;
    // Left out when empty, while the other members are written whatever they hold.
    if (!report.diagnostics.empty()) out["diagnostics"] = report.diagnostics;
    return out;
}

// The name is fixed when the program is compiled, by the target architecture, not looked up on the
// running machine. A build for 32-bit Arm, for example, reports linux-unknown.
std::string platform_name() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

}  // namespace account::security
