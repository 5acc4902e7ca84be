#pragma once
// The user's standing decision about AI agents, kept in "policy.json" in the agent data folder.
// No lock of its own: the agent manager keeps the one Policy under its lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp::policy {

// An AI client the user allowed for good; (name, path) identifies it.
struct ClientRecord {
    std::string name;
    std::string path;
    std::string at;  // time stamp of the first approval
    bool operator==(const ClientRecord&) const = default;
    // {"name", "path", "at"} in that order: the file's form and the status object's.
    nlohmann::ordered_json json() const;
};

struct Policy {
    bool enabled = false;
    std::vector<ClientRecord> clients;
    std::vector<std::string> allowed;       // computer identifiers with AI access on
    std::vector<std::string> upload_roots;  // extra folders agents may upload from
    std::optional<std::string> download_dir;
    bool full_log = false;
    bool operator==(const Policy&) const = default;

    // folder/"policy.json". Never fails: a missing, unreadable or malformed file (a duplicate key,
    // a wrong type at any depth, trailing text) gives the default policy, silently.
    static Policy load(const std::filesystem::path& folder);
    // Replaces folder/"policy.json" in one step through "policy.json.tmp"; the folder is created
    // (0700) and the file is 0600. On failure the old file keeps its content and the error returns.
    static std::error_code save(const Policy& policy, const std::filesystem::path& folder);

    // Appends a record unless one with the same name and path exists (its `at` then stays).
    void approve(std::string_view name, std::string_view path, std::string_view at);
    // Removes every equal identifier; `on` appends it at the end.
    void set_access(std::string_view computer, bool on);
};

// The file's bytes: pretty JSON, two-space indent, keys in declared order, no final newline.
std::string to_text(const Policy& policy);
// The file's reader; nothing for anything but a well-formed policy.
std::optional<Policy> from_text(std::string_view text);

}  // namespace mcp::policy
