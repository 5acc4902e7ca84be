#pragma once
// The account client's secret stores over the keychain. Each latches the first keychain failure
// for its whole life: from then on reads fail (get reads absent), writes fail and removals are
// skipped, all with that first text and without touching the keychain again. Only a new store
// starts clean. Operations on one store run one at a time, each holding its lock across the
// keychain call.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/keychain.h"
#include "account/secrets.h"

namespace account::keychain {

inline constexpr std::string_view kRefreshTokenItem = "account-refresh-token";
inline constexpr std::string_view kNoDeviceIdentity = "stored account has no device identity";
inline constexpr std::string_view kCannotReplaceIdentity =
    "an existing device identity cannot be replaced";
inline constexpr std::string_view kStateUnavailable = "credential storage state unavailable";

// Success, or "stored device identity is invalid" unless text is canonical standard base64 of
// exactly 64 bytes.
std::optional<std::string> validate_identity(std::string_view text);

// The store of a client built at sign-in or at a storage retry. Reads "device-keys" with a check:
// a stored value must be a valid identity, and a missing one is a failure when a refresh token
// is stored (an account must never get a second, fresh identity).
class InitSecrets final : public Secrets {
  public:
    explicit InitSecrets(std::shared_ptr<SecretAccess> access);

    std::optional<std::string> get(std::string_view name) override;
    SecretRead get_checked(std::string_view name) override;
    SecretWrite set(std::string_view name, std::string_view value) override;
    void remove(std::string_view name) override;

  private:
    // Runs op under the lock unless a failure is latched; latches op's failure. An exception
    // escaping the keychain access leaves the store unusable, as a broken lock would.
    template <typename Op>
    auto attempt(Op op) -> decltype(op());
    SecretRead read_identity();

    std::mutex mutex_;
    std::optional<std::string> failure_;
    std::shared_ptr<SecretAccess> access_;
};

// The store of a client restored at start-up: the device identity read and checked then is
// served from memory and can be neither replaced nor deleted; everything else is InitSecrets.
class RestoredSecrets final : public Secrets {
  public:
    RestoredSecrets(std::string device_keys, std::shared_ptr<SecretAccess> access);
    ~RestoredSecrets() override;

    std::optional<std::string> get(std::string_view name) override;
    SecretRead get_checked(std::string_view name) override;
    SecretWrite set(std::string_view name, std::string_view value) override;
    void remove(std::string_view name) override;

  private:
    std::string device_keys_;
    InitSecrets inner_;
};

// A fresh InitSecrets over access (the system keychain by default). Touches no item.
std::unique_ptr<Secrets> account_secrets(std::shared_ptr<SecretAccess> access = nullptr);

// What start-up finds in the keychain.
struct Existing {
    std::optional<std::string> failure;  // the keychain failed, or the stored identity is unusable
    std::unique_ptr<Secrets> secrets;    // a RestoredSecrets when an account is stored
    // Neither: no account is stored.
};

// At most two reads: the refresh token (absent: no account) and "device-keys", which must be
// present and valid. The token's value is not kept.
Existing existing_account_secrets(std::shared_ptr<SecretAccess> access = nullptr);

}  // namespace account::keychain
