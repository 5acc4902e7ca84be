#pragma once
// The device grants of the running host: the file loaded at the start and written on a change,
// the view the access settings list, and a change carried into the host so that the admission
// guard sees the old or the new store, never a half-made one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/grants.h"
#include "engine/native/result.h"
#include "engine/native/services.h"

namespace engine {
struct HostShared;
}

namespace engine::device_grants {

inline constexpr std::string_view kUnavailable = "device-grants-unavailable";
inline constexpr std::string_view kSaveFailed = "device-grants-save-failed";
inline constexpr std::string_view kHostUnavailable = "host-unavailable";

// {folder}/device-grants.json: a missing file gives the empty store; an unreadable or invalid one
// gives none (logged), and is then left as it is.
std::optional<grants::Grants> load(const std::string& folder);
// Writes the store's text whole under the file's store lock: none, the text's error, or
// save_failed when the file could not be written.
std::optional<std::string> write_store(const std::string& folder, const grants::Grants& store,
                                       std::string_view save_failed);

std::vector<std::string> permissions(const grants::Rights& rights);
// By exact membership: "input", "clipboard", "files"; other texts carry no right.
grants::Rights rights(const std::vector<std::string>& perms);

// The view: {"available": false, "clients": []}, or the clients with "linked_perms".
nlohmann::json snapshot(HostShared& shared);

// A prepared change: published at most once, then finished.
struct GrantCommit {
    std::optional<grants::Grants> grants;  // taken out once published
    std::string text;
    std::optional<std::string> error;
    bool published = false;

    static Result<GrantCommit> prepare(grants::Grants store);
    // applied: what the endpoint's policy call answered.
    std::optional<std::string> finish(int applied) &&;
};

// Under the endpoint lock: writes the file, then swaps the host's store.
void publish(GrantCommit& commit, HostShared& shared);
// Runs publish through the endpoint's policy call and finishes the commit.
std::optional<std::string> apply(GrantCommit commit, HostShared& shared);

// The arguments of engine_set_device_grant.
struct SetArgs {
    std::string id;
    uint64_t revision = 0;
    bool enabled = false;
    std::vector<std::string> perms;
};
Result<SetArgs> read_set_args(const nlohmann::json& args);

// engine_device_grants: the view, once the bound account is the signed-in one.
Result<nlohmann::json> engine_device_grants(Binding& binding);
// engine_set_device_grant: the view after the change.
Result<nlohmann::json> engine_set_device_grant(Binding& binding, const nlohmann::json& args);

}  // namespace engine::device_grants
