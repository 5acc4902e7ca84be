// The application's account state: start-up, the storage retry and the temporary identity.
#include "account/state.h"

#include "account/latching_secrets.h"
#include "account/reply.h"
#include "app/config.h"

namespace account {
namespace {

// Compared with std::string::size, so it counts bytes, not characters: 256 bytes pass and 257 are
// refused.
constexpr size_t kMaxSessionBytes = 256;

}  // namespace

std::string storage_failure_text(std::string_view failure) {
    return "Secure credential storage is unavailable: " + std::string(failure) +
           ". Try again to unlock your system keyring.";
}

// The owner token matters only for its address, which end_temporary_identity compares. Handles
// share ownership of it, so the address cannot be reused by another Account while a handle from
// this one exists.
Account::Account(AccountSettings settings)
    : settings_(std::move(settings)), owner_token_(std::make_shared<const char>(0)) {
    // A null service_ is the mark of an unconfigured account. It is set only here, so other
    // methods test the pointer without a lock.
    if (settings_.api_url) {
        service_ = std::make_unique<Service>();
        service_->api_url = *settings_.api_url;
    }
}

std::unique_ptr<Account> Account::from_env() {
    AccountSettings settings;
    settings.api_url = config::api_url();
    settings.version = std::string(config::kVersion);
    return start(std::move(settings));
}

std::unique_ptr<Account> Account::unconfigured() {
    return std::unique_ptr<Account>(new Account(AccountSettings{}));
}

// Returns an account in each case. An unusable keychain and a failed client build are both
// recorded as the storage failure; when nothing is stored, neither a client nor a failure is set,
// which is the state is_fresh() reports.
std::unique_ptr<Account> Account::start(AccountSettings settings) {
    std::unique_ptr<Account> account(new Account(std::move(settings)));
    if (!account->service_) return account;
    keychain::Existing existing = keychain::existing_account_secrets(account->settings_.access);
    if (existing.failure) {
        account->record_failure(storage_failure_text(*existing.failure));
    } else if (existing.secrets) {
        auto made = account->build_client(std::move(existing.secrets));
        if (made) {
            // No lock is needed, since no other thread can have this account before it is
            // returned.
            account->client_ = std::move(made).value();
        } else {
            account->record_failure(storage_failure_text(made.error()));
        }
    }
    return account;
}

// Dereferences service_ and the clock, so callers must have checked that a service is configured,
// and settings_.clock must not be null.
Result<std::shared_ptr<Client>, std::string> Account::build_client(std::unique_ptr<Secrets> secrets) const {
    auto made = Client::make(service_->api_url, std::move(secrets), settings_.version,
                             *settings_.clock, settings_.api_options);
    if (!made) return made.error();
    return std::shared_ptr<Client>(std::move(made).value());
}

std::optional<std::string> Account::storage_failure() const {
    if (!service_) return std::nullopt;
    std::lock_guard lock(service_->failure_mutex);
    return service_->storage_failure;
}

void Account::record_failure(std::string text) {
    std::lock_guard lock(service_->failure_mutex);
    // A later failure replaces this text, but a successful retry does not clear it. Readers
    // therefore look for a built client before they consult the failure.
    service_->storage_failure = std::move(text);
}

std::shared_ptr<Client> Account::built() const {
    std::lock_guard lock(cell_mutex_);
    return client_;
}

// The two locks are taken one after the other, so the answer is a snapshot. The returned pointer
// keeps the client alive even if the state changes afterwards.
std::shared_ptr<Client> Account::client() const {
    {
        std::lock_guard lock(temporary_mutex_);
        if (temporary_) return nullptr;
    }
    return built();
}

bool Account::is_fresh() const {
    {
        std::lock_guard lock(temporary_mutex_);
        if (temporary_) return false;
    }
    return !built() && service_ && !storage_failure();
}

std::optional<std::string> Account::api_url() const {
    if (!service_) return std::nullopt;
    return service_->api_url;
}

uint64_t Account::storage_retry_generation() const {
    std::lock_guard lock(generation_mutex_);
    return generation_;
}

void Account::cancel_storage_retry() {
    std::lock_guard lock(generation_mutex_);
    // A retry that started at generation 4 finds 5 at its next check and stops. Beginning or
    // ending a temporary identity advances the same counter and cancels pending retries in the
    // same way.
    ++generation_;
}

std::optional<std::string> Account::check_storage_retry(uint64_t generation) const {
    std::lock_guard lock(generation_mutex_);
    // Tested before the temporary identity, so a retry overtaken by a begin reports cancelled;
    // busy is left for one whose generation was read after the begin.
    if (generation != generation_) return std::string(kRetryCancelled);
    std::lock_guard temporary(temporary_mutex_);
    if (temporary_) return std::string(kTemporaryBusy);
    return std::nullopt;
}

std::optional<std::string> Account::retry_storage_at(
    uint64_t generation, const std::optional<std::filesystem::path>& cache_dir) {
    if (auto stopped = check_storage_retry(generation)) return stopped;
    if (built()) return std::nullopt;
    // A second caller returns busy at once instead of queueing behind a keychain prompt that may
    // stay open for long.
    std::unique_lock retry(retry_mutex_, std::try_to_lock);
    if (!retry.owns_lock()) return std::string(kRetryBusy);
    // Both tests are repeated because another retry may have installed its client, or the
    // generation may have moved, between the first tests and taking the lock.
    if (auto stopped = check_storage_retry(generation)) return stopped;
    if (built()) return std::nullopt;
    if (!service_) return std::string(kNotConfigured);
    if (auto stopped = check_storage_retry(generation)) return stopped;
    // Only the retry lock is held while the keychain may prompt: a sign-out or remote help is
    // never blocked by it, and the check after the build decides whether it is installed.
    auto made = build_client(keychain::account_secrets(settings_.access));
    if (!made) {
        std::string text = storage_failure_text(made.error());
        // Recorded as well as returned, so later calls to client() give the same reason until a
        // client is built.
        record_failure(text);
        return text;
    }
    // Set before the install, while no other thread can reach the client.
    if (cache_dir) made.value()->set_cache_dir(*cache_dir);
    return install(generation, std::move(made).value());
}

// The generation lock is held until the client is stored, so a cancellation comes either before
// the test, and wins, or after the install. A refused client is released on return.
std::optional<std::string> Account::install(uint64_t generation, std::shared_ptr<Client> client) {
    std::lock_guard lock(generation_mutex_);
    if (generation != generation_) return std::string(kRetryCancelled);
    std::lock_guard temporary(temporary_mutex_);
    if (temporary_) return std::string(kTemporaryBusy);
    // Locked directly rather than through built(), which would take the same mutex a second time.
    std::lock_guard cell(cell_mutex_);
    if (client_) return std::string(kAlreadyReady);
    client_ = std::move(client);
    return std::nullopt;
}

Result<TemporaryAccountIdentityHandle, std::string> Account::begin_temporary_identity(
    const std::string& session) {
    if (session.empty() || session.size() > kMaxSessionBytes)
        return std::string(failure::kBadRequest);
    // Both locks are held to the end, so no install, cancellation or second begin can fall between
    // the tests and the change of state.
    std::lock_guard generation(generation_mutex_);
    std::lock_guard temporary(temporary_mutex_);
    if (temporary_) return std::string(kTemporaryBusy);
    TemporaryAccountIdentityHandle handle;
    handle.session = session;
    handle.owner = owner_token_;
    // With a client, its own temporary identity must begin first, and an error leaves this state
    // untouched. With no client but a configured service and no storage failure, the handle simply
    // carries no client identity.
    if (const auto client = built()) {
        auto begun = client->begin_temporary_identity(session);
        if (!begun) return begun.error().code;
        handle.client_identity = std::move(begun).value();
    } else if (!service_ || storage_failure()) {
        return std::string(kTemporaryStorageUnavailable);
    }
    // Advanced only after the steps that can refuse. From generation 3, the handle and temporary_
    // both get 4, and a retry started at 3 can no longer install.
    handle.generation = ++generation_;
    temporary_.emplace(session, handle.generation);
    return handle;
}

std::optional<std::string> Account::end_temporary_identity(const TemporaryAccountIdentityHandle& handle) {
    std::lock_guard generation(generation_mutex_);
    std::lock_guard temporary(temporary_mutex_);
    // The generation tells apart two sessions of the same name, and the owner rejects a handle
    // from another Account. A handle that was already ended fails because temporary_ is empty.
    const bool match = handle.owner == owner_token_ && temporary_ &&
                       temporary_->first == handle.session && temporary_->second == handle.generation;
    if (!match) return std::string(kTemporaryStale);
    if (handle.client_identity) {
        const auto client = built();
        if (!client) return std::string(kTemporaryStale);
        // Returns with temporary_ still set, so the regular account stays out of reach and the
        // same handle can be used to try again.
        if (auto failed = client->end_temporary_identity(*handle.client_identity)) return failed->code;
    }
    temporary_.reset();
    ++generation_;
    return std::nullopt;
}

// The order of the tests decides the answer: a temporary identity hides even a built client, and a
// built client outranks an old storage failure.
Result<std::shared_ptr<Client>, std::string> client(const Account& account) {
    {
        std::lock_guard lock(account.temporary_mutex_);
        if (account.temporary_) return std::string(kTemporaryBusy);
    }
    if (auto held = account.built()) return held;
    if (!account.service_) return std::string(kNotConfigured);
    if (auto failed = account.storage_failure()) return std::move(*failed);
    return std::string(kAwaitsSignIn);
}

std::optional<nlohmann::json> download_links() {
    const auto base = config::api_url();
    if (!base) return std::nullopt;
    nlohmann::json links;
    // The key is also the last path segment, so the "mac" link is the base followed by
    // /v1/app/download/mac.
    for (const char* name : {"mac", "windows", "linux"}) links[name] = *base + "/v1/app/download/" + name;
    return links;
}

// There are two levels of refusal: having no client is the Result's error, while a stale owner is
// a normal reply whose JSON carries the error.
Result<nlohmann::json, std::string> book_check_owner(const Account& account, std::string_view owner) {
    auto held = client(account);
    if (!held) return held.error();
    if (auto stale = held.value()->check_book_owner(owner)) return reply::fail(*stale);
    return reply::done();
}

}  // namespace account
