#pragma once
// The account client: one per process. It keeps the signed-in account's tokens (the refresh token
// and its owner in the secret store, the access token in memory), hands out valid access tokens
// per identity generation, and guards every commit with the identity generation.
//
// Operations that talk to the service block the calling thread; no blocking lock is held across
// a network wait. Lock order, outermost first: the refresh lock, the identity lock, then one
// inner lock.
#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/api.h"
#include "account/failure.h"
#include "account/records.h"
#include "account/result.h"
#include "account/secrets.h"
#include "base/clock.h"

namespace account {

inline constexpr std::string_view kRefreshTokenItem = "account-refresh-token";
inline constexpr std::string_view kRefreshOwnerItem = "account-refresh-owner";
inline constexpr std::string_view kBookVersionItem = "address-book-version";

// A lock whose waiters are admitted one at a time in the order they asked; it may be held
// across network waits.
class FifoLock {
  public:
    void lock();
    void unlock();

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

namespace qr {
// The QR sign-in's slots; empty until the QR sign-in fills them.
struct State {
    void clear() {}
};
}  // namespace qr

namespace mfa {
struct Pending {};
// The authenticator set-up awaiting its confirmation; every clear advances its generation.
struct PendingState {
    std::optional<Pending> slot;
    uint64_t generation = 0;
    void clear() {
        slot.reset();
        ++generation;
    }
};
}  // namespace mfa

struct PresenceTicket {};

struct TemporaryIdentity {
    std::string label;
    uint64_t generation = 0;
};

struct TemporaryIdentityHandle {
    std::string instance_id;
    std::string label;
    uint64_t generation = 0;
};

// The signed-in identity an engine step was prepared for.
struct NativeIdentity {
    std::string instance_id;
    std::string account;
    uint64_t generation = 0;
};

using IdentityGuard = std::unique_lock<std::mutex>;

class Client {
  public:
    // Loads or creates the device keys; their error text is the constructor's. Sends nothing.
    static Result<std::unique_ptr<Client>, std::string> make(std::string_view base, std::unique_ptr<Secrets> secrets,
                                                             std::string_view version,
                                                             const base::Clock& clock = base::SystemClock::instance(),
                                                             ApiOptions options = {});

    const Api& api() const { return api_; }
    const std::string& instance_id() const { return instance_id_; }

    // Identity generation guard.
    uint64_t book_generation();
    Result<uint64_t, Failure> identity_epoch();
    Result<IdentityGuard, Failure> book_generation_guard(uint64_t generation);

    // Token store.
    Result<Me, Failure> keep_tokens(Tokens tokens);
    void set_account(const std::string& id);
    std::optional<std::string> access_token();
    Result<std::optional<std::string>, Failure> access_at(uint64_t generation);
    Result<std::string, Failure> token_at(uint64_t generation);
    void forget_access(const std::string& token, uint64_t generation);
    std::optional<Failure> check_reported_account(const std::string& id);
    void forget();
    bool forget_at(uint64_t generation);
    bool signed_in();
    void set_cache_dir(std::filesystem::path path);
    std::optional<std::filesystem::path> cache_dir();
    // This installation as the service sees it: {"name", "platform", "wrap_key"}.
    nlohmann::ordered_json device() const;

    // Talking to the service.
    Result<Me, Failure> who(uint64_t generation, const std::string& token);
    Result<std::optional<Me>, Failure> refresh(uint64_t generation);
    Result<std::optional<Me>, Failure> me();

    // Sign-in commits and the temporary identity.
    Result<Me, Failure> keep_at(uint64_t generation, Tokens tokens);
    Result<Me, Failure> commit_at(uint64_t generation, Tokens tokens);
    Result<TemporaryIdentityHandle, Failure> begin_temporary_identity(const std::string& label);
    std::optional<Failure> end_temporary_identity(const TemporaryIdentityHandle& handle);

    // The held account id; "unauthorized" when none is held.
    Result<std::string, Failure> account_id();
    // Native identities: captured while signed in, and re-checked (same client, generation,
    // account and a stored refresh token) around a synchronous step run with the identity lock
    // held. The step must not call back into the client.
    Result<NativeIdentity, Failure> native_identity();
    Result<NativeIdentity, Failure> native_identity_for(const std::string& account);
    // The step answers an error text or none; its error becomes "network".
    std::optional<Failure> with_native_identity(const NativeIdentity& identity,
                                                const std::function<std::optional<std::string>()>& step);
    // Failures are answered as their code text, or the store's own failure text.
    template <typename T>
    Result<T, std::string> with_native_account(const std::string& account,
                                               const std::function<Result<T, std::string>()>& step) {
        auto guard = native_account_guard(account);
        if (!guard) return guard.error();
        return step();
    }

  private:
    Client(std::string_view base, DeviceKeys keys, std::string_view version, ApiOptions options,
           std::unique_ptr<Secrets> secrets, std::string instance_id, const base::Clock& clock);

    std::optional<Failure> ensure_regular_identity();
    Result<NativeIdentity, Failure> capture_native_identity(const std::optional<std::string>& account);
    Result<IdentityGuard, std::string> native_account_guard(const std::string& account);
    // Both are called with the identity lock held; counter is the identity generation.
    void forget_locked(uint64_t& counter);
    Result<Me, Failure> keep_identity_locked(uint64_t expected, uint64_t& counter, Tokens tokens);
    std::optional<std::string> access_token_locked();
    // Takes out the cached book key, its bytes overwritten with zeros.
    void clear_book_key();
    Result<std::optional<Me>, Failure> refresh_step(uint64_t generation);

    Api api_;
    std::string instance_id_;
    std::unique_ptr<Secrets> secrets_;
    const base::Clock& clock_;

    std::mutex identity_mutex_;
    uint64_t generation_ = 0;
    std::mutex temporary_mutex_;
    std::optional<TemporaryIdentity> temporary_;

    std::mutex token_mutex_;
    std::optional<std::pair<std::string, uint64_t>> access_;  // token, valid until (monotonic µs)
    std::mutex account_mutex_;
    std::optional<std::string> account_id_;
    std::mutex pending_mutex_;
    mfa::PendingState pending_;
    std::mutex qr_mutex_;
    qr::State qr_;
    std::mutex book_key_mutex_;
    std::optional<std::array<uint8_t, 32>> book_key_;
    std::mutex cache_mutex_;
    std::optional<std::filesystem::path> cache_dir_;
    std::mutex presence_mutex_;
    std::optional<PresenceTicket> presence_ticket_;

    FifoLock refresh_lock_;
};

}  // namespace account
