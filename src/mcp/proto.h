#pragma once
// The Model Context Protocol step of the agent bridge: one JSON-RPC line in, one outcome out.
// Pure functions: no input or output, no clock. Output lines are compact JSON with their keys in
// ascending byte order, without the line feed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace mcp::proto {

using Json = nlohmann::json;

// Newest first.
inline constexpr std::array<std::string_view, 3> kVersions{"2026-07-28", "2025-11-25", "2025-06-18"};
inline constexpr std::string_view kNewest = "2026-07-28";
inline constexpr std::string_view kHandshakeDefault = "2025-11-25";

inline constexpr std::string_view kInstructions =
    "Halvane lets you see and control the user's remote computers. Start with list_computers, then "
    "open_session, then act in batches; finish with close_session. Ask the user before anything "
    "irreversible, financial, sending messages or deleting.";

// The AI client's description: name 1 to 64 characters (trimmed), version 0 to 32.
struct ClientInfo {
    std::string name;
    std::string version;
    bool operator==(const ClientInfo&) const = default;

    // From a JSON value's "name" and "version"; nothing without a text name that is not blank.
    static std::optional<ClientInfo> of(const Json& value);
};

// Owned by the bridge's main loop, changed only by step.
struct ClientState {
    ClientInfo client;
    std::optional<std::string> version;  // agreed by the last "initialize"
};

// Fixed for the life of the process.
struct ServerSetup {
    std::string version;  // the program's version text
    Json tools;           // the tool catalogue
    std::string instructions{kInstructions};
};

struct Step {
    struct Reply {
        std::string line;
    };
    struct Call {
        std::string version;
        ClientInfo client;
        std::string name;
        Json id;
        Json arguments;
        std::optional<Json> progress;
    };
    struct Cancel {
        Json id;
    };
    struct Ignore {};
    std::variant<Reply, Call, Cancel, Ignore> what;
};

// One input line (not blank) to its outcome. Never fails: every bad line is answered or ignored.
Step step(ClientState& state, std::string_view line, const ServerSetup& setup);

// {"id","jsonrpc","result"}; on the newest version an object result also gets "resultType"
// "complete" and the server description under "_meta". Safe on any thread.
std::string result_line(const Json& id, std::string_view version, Json result, std::string_view app_version);

// {"error":{"code","data"?,"message"},"id","jsonrpc"}.
std::string error_line(const Json& id, int64_t code, std::string_view message,
                       const std::optional<Json>& data = std::nullopt);

// A "notifications/progress" notification; "total" only when known.
std::string progress_line(const Json& token, uint64_t progress, std::optional<uint64_t> total,
                          std::string_view message);

// {"name":"halvane","title":"Halvane","version":app_version}.
Json server_info(std::string_view app_version);

// params."_meta".key, or nothing when either is missing or not an object.
const Json* meta(const Json& params, std::string_view key);

}  // namespace mcp::proto
