#pragma once
// The small records the agent manager keeps and hands out: catalogue entries, the user's answers
// to approvals and tab opens, the requests waiting for them, and queued viewer events.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/sessions/latest.h"

namespace mcp::sessions {

struct CatalogEntry {
    std::string id;
    std::string name;
    std::string os;
    bool operator==(const CatalogEntry&) const = default;
};

enum class Answer : uint8_t { Always, Once, Deny };
// "always", "once", "deny"; nothing for any other text.
std::optional<Answer> answer_of(std::string_view text);

// The UI's answer to a tab open, tagged by "outcome".
struct OpenResult {
    enum class Outcome : uint8_t { Session, Waiting, Failed };
    Outcome outcome = Outcome::Waiting;
    std::string session;  // Session: the view id of the tab
    bool attached = false;  // Session: the tab existed and was handed over
    std::string code;     // Failed: the failure code
    bool operator==(const OpenResult&) const = default;

    // {"outcome": "session", "session", "attached"} | {"outcome": "waiting"} |
    // {"outcome": "failed", "code"}; nothing for anything else.
    static std::optional<OpenResult> from_json(const nlohmann::json& v);
};

struct Approval {
    std::shared_ptr<Latest<Answer>> reply;  // may be empty
    std::string name;
    std::string path;
    uint64_t conn = 0;
};

struct Pending {
    std::string computer_id;
    std::string name;
    std::string path;
    std::shared_ptr<Latest<OpenResult>> result = std::make_shared<Latest<OpenResult>>();
};

struct CallbackEvent {
    std::string view;
    std::string kind;
    std::string text;
    uint64_t seq = 0;
};

}  // namespace mcp::sessions
