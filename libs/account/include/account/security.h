#pragma once
// The account's security log and notifications as the service lists them, and the feedback
// report: read strictly (listed members required unless they have a default), written in order.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace account::security {

struct LogEvent {
    std::string id;
    std::string kind;
    std::string at;
    std::string ip;      // empty when absent
    std::string device;  // empty when absent
};

struct Notification {
    std::string id;
    std::string kind;
    std::string at;
    std::string device;  // empty when absent
};

// {"events": [...]}: none when it or any entry is unreadable.
std::optional<std::vector<LogEvent>> read_log(const nlohmann::json& value);
// {"notifications": [...]}, likewise.
std::optional<std::vector<Notification>> read_feed(const nlohmann::json& value);
// The interface's form: the same keys.
nlohmann::ordered_json to_json(const std::vector<LogEvent>& events);
nlohmann::ordered_json to_json(const std::vector<Notification>& notifications);

struct Report {
    std::string message;
    bool contact_ok = false;
    std::string app_version;
    std::string platform;
    std::string lang;
    std::string diagnostics;  // left out of the body when empty
};
nlohmann::ordered_json to_json(const Report& report);

// This build's operating system and processor joined by "-", as "linux-x86_64".
std::string platform_name();

}  // namespace account::security
