#pragma once
// The application's account state: the one account client of the process (built at start-up
// when an account is stored, else by the first explicit sign-in's storage retry), the service's
// base URL, why the credential storage is unavailable, and the temporary identity of a
// remote-help session, during which the regular account is out of reach. Nothing here runs a
// thread; any thread may call it.
//
// Lock order: the retry lock, the storage generation lock, the temporary identity lock, the
// storage failure lock; the client cell's lock is a leaf.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/api.h"
#include "account/client.h"
#include "account/keychain.h"
#include "account/result.h"
#include "base/clock.h"

namespace account {

inline constexpr std::string_view kNotConfigured = "the account service is not configured";
inline constexpr std::string_view kAwaitsSignIn = "account storage awaits explicit sign-in";
inline constexpr std::string_view kTemporaryBusy = "temporary_identity_busy";
inline constexpr std::string_view kTemporaryStale = "temporary_identity_stale";
inline constexpr std::string_view kTemporaryStorageUnavailable =
    "temporary_identity_storage_unavailable";
inline constexpr std::string_view kRetryBusy = "credential_storage_retry_busy";
inline constexpr std::string_view kRetryCancelled = "credential_storage_retry_cancelled";
inline constexpr std::string_view kAlreadyReady = "credential_storage_already_ready";

// "Secure credential storage is unavailable: {failure}. Try again to unlock your system keyring."
std::string storage_failure_text(std::string_view failure);

// What an Account is built over.
struct AccountSettings {
    std::optional<std::string> api_url;  // none: no account service is configured
    // The keychain; null for the system's.
    std::shared_ptr<keychain::SecretAccess> access;
    std::string version;  // the application's version text
    const base::Clock* clock = &base::SystemClock::instance();
    ApiOptions api_options;
};

// Handed to remote help by begin_temporary_identity and given back to end_temporary_identity.
struct TemporaryAccountIdentityHandle {
    std::string session;
    std::optional<TemporaryIdentityHandle> client_identity;  // none when no client was built
    std::shared_ptr<const void> owner;                       // ties the handle to its Account
    uint64_t generation = 0;                                 // the storage generation after the begin
};

class Account;

// The client as the account commands take it, or the text that says why there is none: the
// temporary identity, the unconfigured service, the storage failure or the wait for sign-in.
Result<std::shared_ptr<Client>, std::string> client(const Account& account);

class Account {
  public:
    // config::api_url and the system keychain. Never fails: an unusable keychain is recorded as
    // the storage failure.
    static std::unique_ptr<Account> from_env();
    // The same over the given settings: asks the keychain only whether a refresh token is stored
    // (and for the device keys when one is) and builds the client when it is.
    static std::unique_ptr<Account> start(AccountSettings settings);
    // No service: no client, no storage failure, generation 0, no temporary identity.
    static std::unique_ptr<Account> unconfigured();

    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // The client, or none when none is built or a temporary identity is present.
    std::shared_ptr<Client> client() const;
    // True only while awaiting sign-in: a service, no client, no storage failure, no temporary
    // identity.
    bool is_fresh() const;
    // The service's base URL, or none when unconfigured.
    std::optional<std::string> api_url() const;

    uint64_t storage_retry_generation() const;
    // Advanced by the sign-out first, so that a retry started before it installs nothing.
    void cancel_storage_retry();
    // Success, kRetryCancelled when the generation moved, kTemporaryBusy.
    std::optional<std::string> check_storage_retry(uint64_t generation) const;
    // Builds the client over a fresh keychain store unless it is built already; may block on the
    // keychain, so it runs on a blocking worker. Success or an error text.
    std::optional<std::string> retry_storage_at(uint64_t generation,
                                                const std::optional<std::filesystem::path>& cache_dir);

    // session: 1 to 256 bytes ("bad-request" otherwise).
    Result<TemporaryAccountIdentityHandle, std::string> begin_temporary_identity(const std::string& session);
    std::optional<std::string> end_temporary_identity(const TemporaryAccountIdentityHandle& handle);

  private:
    friend Result<std::shared_ptr<Client>, std::string> client(const Account& account);

    struct Service {
        std::string api_url;
        mutable std::mutex failure_mutex;
        std::optional<std::string> storage_failure;
    };

    explicit Account(AccountSettings settings);

    std::optional<std::string> storage_failure() const;
    void record_failure(std::string text);
    std::shared_ptr<Client> built() const;
    // Installs the client unless the generation moved, a temporary identity came or another
    // client came first.
    std::optional<std::string> install(uint64_t generation, std::shared_ptr<Client> client);
    Result<std::shared_ptr<Client>, std::string> build_client(std::unique_ptr<Secrets> secrets) const;

    AccountSettings settings_;
    std::unique_ptr<Service> service_;
    mutable std::mutex cell_mutex_;
    std::shared_ptr<Client> client_;
    std::mutex retry_mutex_;
    mutable std::mutex generation_mutex_;
    uint64_t generation_ = 0;
    mutable std::mutex temporary_mutex_;
    std::optional<std::pair<std::string, uint64_t>> temporary_;  // session, generation
    std::shared_ptr<const void> owner_token_;
};


// None when no service is configured, else {"linux", "mac", "windows"}: the service's download
// links.
std::optional<nlohmann::json> download_links();

// {"ok": true} when owner is the current owner handle, {"error": "unauthorized", "ok": false}
// otherwise; the error text of client() when there is no client.
Result<nlohmann::json, std::string> book_check_owner(const Account& account, std::string_view owner);

}  // namespace account
