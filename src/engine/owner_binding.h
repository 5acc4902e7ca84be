#pragma once
// Owner bindings: the accounts that own this computer in their address books, each with the
// secret from which the host's discovery aliases for that owner derive, and which account is active
// for each host key. The text of "owner-bindings.json" is read strictly: any broken rule refuses
// the whole file.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native/result.h"

namespace engine::owner_binding {

inline constexpr size_t kMaxEntries = 32;
inline constexpr std::string_view kKind = "owner-discovery-v1";

inline constexpr std::string_view kInvalidBindings = "invalid-owner-bindings";
inline constexpr std::string_view kInvalidBinding = "invalid-owner-binding";
inline constexpr std::string_view kUnavailable = "owner-binding-unavailable";

struct Entry {
    std::string account_id;  // 1-128 ASCII letters, digits, "_" and "-"; compared exactly
    std::string host_key;    // 64 hex digits, held in lower case
    std::string secret;      // 64 hex digits, held in lower case

    Entry() = default;
    Entry(std::string account, std::string key, std::string secret_hex)
        : account_id(std::move(account)), host_key(std::move(key)), secret(std::move(secret_hex)) {}
    Entry(const Entry&) = default;
    Entry(Entry&&) = default;
    Entry& operator=(const Entry&) = default;
    Entry& operator=(Entry&&) = default;
    ~Entry();  // wipes the secret
    bool operator==(const Entry&) const = default;
};

struct Prepared {
    Entry entry;
    bool changed = false;
};

class Bindings {
  public:
    // Each operation answers its value or one of the error texts above.
    // Version 1 with no entries and no active binding: what a missing file counts as.
    Bindings() = default;

    static Result<Bindings> from_text(std::string_view text);
    Result<std::string> to_text() const;

    // Adds the binding of account A to host key H with secret S, or makes an existing one active.
    // Checks everything before it changes anything.
    Result<Prepared> prepare(std::string_view account_id, std::string_view host_key,
                             std::string_view secret);
    // The account active for the host key (any case), or none.
    std::optional<std::string> active_for_host(std::string_view host_key) const;

    const std::vector<Entry>& entries() const { return entries_; }
    const std::map<std::string, std::string>& active_by_host() const { return active_; }
    bool operator==(const Bindings&) const = default;

  private:
    std::vector<Entry> entries_;
    std::map<std::string, std::string> active_;  // lower-case host key -> account id
};

}  // namespace engine::owner_binding
