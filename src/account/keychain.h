#pragma once
// The system keychain (the Secret Service, through libsecret): generic text items under the
// service "Halvane", named by their account attribute. Every call blocks for as long as the
// keychain takes, including any unlock prompt it shows; nothing here keeps state or locks.
// There is no fallback: when no keychain answers, callers get a failure, never a file.
#include <optional>
#include <string>
#include <string_view>

#include "account/secrets.h"

namespace account::keychain {

inline constexpr std::string_view kService = "Halvane";

// Plain access by item name, also used for the host's unattended-access password.
class Keychain {
  public:
    // The item's text; absent on every failure, a missing item, a locked keychain and an item
    // that is not text alike.
    static std::optional<std::string> get(std::string_view name);
    // Creates or replaces the item; the failure is the keychain's description of its error.
    static SecretWrite set(std::string_view name, std::string_view value);
    // Deletes the item; a missing item counts as success.
    static SecretWrite remove_checked(std::string_view name);
};

// The keychain operations the latching stores make, behind one seam so that tests can make any
// of them fail.
class SecretAccess {
  public:
    virtual ~SecretAccess() = default;
    // present, absent only when no such item exists, failed for every other outcome (no keychain
    // service, a locked or refused keychain, an item that is not text).
    virtual SecretRead read(std::string_view name) = 0;
    // As Keychain::set.
    virtual SecretWrite write(std::string_view name, std::string_view value) = 0;
    // As Keychain::remove_checked.
    virtual SecretWrite remove(std::string_view name) = 0;
};

// The system keychain. Holds no state.
class OsAccess final : public SecretAccess {
  public:
    SecretRead read(std::string_view name) override;
    SecretWrite write(std::string_view name, std::string_view value) override;
    SecretWrite remove(std::string_view name) override;
};

}  // namespace account::keychain
