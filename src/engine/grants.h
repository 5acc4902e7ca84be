#pragma once
// Device grants: which devices the owner of this computer lets in without asking and with which
// rights, the access policy's revision and stamp, the access facts the owner's address book
// reads, and the strict text of "device-grants.json". A plain value; its owner guards it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/native/result.h"

namespace engine::grants {

inline constexpr size_t kMaxGrants = 80;
// Revisions the address book can hold exactly as JSON numbers: below 2^53.
inline constexpr uint64_t kRevisionLimit = uint64_t{1} << 53;
inline constexpr std::string_view kFileName = "device-grants.json";

inline constexpr std::string_view kInvalidGrant = "invalid-device-grant";
inline constexpr std::string_view kStale = "device-grant-stale";
inline constexpr std::string_view kGrantRevision = "device-grant-revision";
inline constexpr std::string_view kCapacity = "device-grant-capacity";
inline constexpr std::string_view kPolicyRevision = "device-policy-revision";
inline constexpr std::string_view kPolicyStamp = "device-policy-stamp";
inline constexpr std::string_view kInvalidGrants = "invalid-device-grants";

// Viewing is part of every grant and has no flag.
struct Rights {
    bool input = false;
    bool clipboard = false;
    bool files = false;
    bool operator==(const Rights&) const = default;
};

struct Grant {
    std::string owner;       // the owner's account id
    std::string host_key;    // 64 lower-case hex digits
    std::string client_key;  // 64 lower-case hex digits
    Rights rights;
    uint64_t revision = 0;  // never 0 in a valid store
    bool enabled = false;
    std::string name;    // of the person or account behind the device
    std::string device;  // the device's name
    std::string since;   // UTC stamp of when the device became known
    bool operator==(const Grant&) const = default;
};

// One grant as listed to the user.
struct View {
    std::string id;  // "g-" + client key
    std::string name, device, since;
    uint64_t revision = 0;
    Rights rights;
    bool enabled = false;
};

struct AccessGrantFacts {
    uint64_t revision = 0;
    bool enabled = false;
    std::vector<std::string> perms;  // "view", then the rights that are on
    bool has_pair = false;
    bool operator==(const AccessGrantFacts&) const = default;
};

struct AccessFacts {
    uint32_t v = 1;
    uint64_t revision = 0;
    std::string updated_at;
    bool common_password = false;
    std::map<std::string, AccessGrantFacts> grants;  // by client key
    bool operator==(const AccessFacts&) const = default;
};

// The facts as the address-book side reads them.
nlohmann::json to_json(const AccessFacts& facts);

// "view", then "input", "clipboard", "files" for each right that is on.
std::vector<std::string> permissions(const Rights& rights);

// 1-128 bytes of ASCII letters, digits, "_" and "-".
bool owner_ok(std::string_view owner);
// Exactly 64 bytes of "0"-"9" and "a"-"f".
bool key_ok(std::string_view key);
// YYYY-MM-DDTHH:MM:SSZ with an optional fraction of 1 to 9 digits, a real calendar time.
bool utc_stamp(std::string_view text);

class Grants {
  public:
    // The empty store: what a host without the file has.
    Grants() = default;

    static Result<Grants> from_text(std::string_view text);
    // The compact file text, members in the file's order.
    Result<std::string> to_text() const;

    // Creates (expected 0) or changes (expected = its revision) the grant; its new revision.
    // Changes nothing on failure. Leaves the policy revision alone.
    Result<uint64_t> set(std::string_view owner, std::string_view host_key,
                         std::string_view client_key, uint64_t expected, bool enabled,
                         Rights rights);
    // Names the grant's device (256, 256 and 64 characters at most); nothing without the grant.
    void describe(std::string_view owner, std::string_view host_key, std::string_view client_key,
                  std::string_view name, std::string_view device, std::string_view since);
    // 0 when there is no such grant.
    uint64_t revision(std::string_view owner, std::string_view host_key,
                      std::string_view client_key) const;
    // The rights of the first enabled grant of the triple.
    std::optional<Rights> allowed(std::string_view owner, std::string_view host_key,
                                  std::string_view client_key) const;
    std::vector<View> shown(std::string_view owner, std::string_view host_key) const;
    // None unless the store and this owner's grants are sound and the policy is stamped.
    std::optional<AccessFacts> facts(std::string_view owner, std::string_view host_key,
                                     bool common_password,
                                     const std::set<std::string>& paired_keys) const;

    // Raises the policy revision to max(floor, current) + 1 with the stamp; the new revision.
    Result<uint64_t> policy_changed(uint64_t floor, std::string_view stamp);
    // Raises it only when it is missing, out of range, badly stamped or below the floor.
    Result<bool> ensure_policy_floor(uint64_t floor, std::string_view stamp);

    const std::vector<Grant>& entries() const { return entries_; }
    std::optional<uint64_t> policy_revision() const { return policy_revision_; }
    const std::string& policy_updated_at() const { return policy_updated_at_; }
    bool operator==(const Grants&) const = default;

  private:
    const Grant* find(std::string_view owner, std::string_view host_key,
                      std::string_view client_key) const;

    uint32_t version_ = 1;
    std::vector<Grant> entries_;
    std::optional<uint64_t> policy_revision_;
    std::string policy_updated_at_;
};

}  // namespace engine::grants
