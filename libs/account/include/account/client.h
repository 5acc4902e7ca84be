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
#include "account/book.h"
#include "account/devices.h"
#include "account/events.h"
#include "account/failure.h"
#include "account/records.h"
#include "account/recovery_pending.h"
#include "account/result.h"
#include "account/secrets.h"
#include "account/strict_json.h"
#include "account/trust.h"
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

// The address-book key that comes with a QR sign-in, and the book version the approver had.
struct BookBinding {
    crypto::Key key;
    int64_t version = 0;
};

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
    // The sign-out flow: forgets the identity here first, then tells the service when an access
    // token was still valid (the outcome is ignored).
    void sign_out();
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

    // The address book. An owner handle names this process and one identity generation: the
    // instance id, "-" and the generation as 16 lower-case hex digits.
    std::string book_owner();
    // The current generation when owner is its handle, else "unauthorized". Never parsed.
    Result<uint64_t, Failure> book_owner_generation(std::string_view owner);
    std::optional<Failure> check_book_owner(std::string_view owner);
    // The cached book key; "device-pending" when none is cached.
    Result<crypto::Key, Failure> book_key();
    Result<book::Context, Failure> book_context_at(uint64_t generation);
    // Asks the service; caches the book key when this device holds a copy it trusts, clears it
    // when the service no longer counts this device as active.
    Result<book::Status, Failure> book_status_at(uint64_t generation);
    // Makes the book key of an account that has none, hands it to the service wrapped for this
    // device, trusts and caches it. The caller then makes the pending recovery key.
    std::optional<Failure> book_setup_at(uint64_t generation);
    // The stored book, never older than the highest version this device has seen.
    Result<book::Loaded, Failure> book_load_at(uint64_t generation);
    // Seals book for expected + 1 and stores it if the service still holds expected: the version
    // now stored.
    Result<int64_t, Failure> book_save_at(uint64_t generation, int64_t expected,
                                          const nlohmann::json& book);
    // The highest book version this device has seen for the account (0 when none).
    Result<int64_t, Failure> seen(const std::string& account);
    // Trusts the cached key at version and remembers the version.
    std::optional<Failure> remember(const std::string& account, int64_t version);
    // A request bound to the current generation: when the identity changed while it ran, the
    // guard's failure replaces its outcome, even a success. read turns the reply into the record
    // (none: "network").
    template <typename T, typename Read>
    Result<T, Failure> authed(std::string_view method, std::string_view path,
                              const nlohmann::json* body, Read read);
    std::optional<Failure> authed_empty(std::string_view method, std::string_view path,
                                        const nlohmann::json* body);

    // The account's devices, in the service's order.
    Result<std::vector<devices::RemoteDevice>, Failure> remote_devices();
    // The first listed device with this id whose status is "pending"; else "not-found".
    Result<devices::RemoteDevice, Failure> pending(const std::string& id);
    // Hands the book key to a pending device, wrapped for its wrap key, once code is the device
    // code of that key. Sends no approval when anything does not match.
    std::optional<Failure> approve_device(const std::string& id, const std::string& code);
    std::optional<Failure> deny_device(const std::string& id);
    // Any device of the account; no request for an id that is not uuid_like ("not-found").
    std::optional<Failure> remove_device(const std::string& id);

    // The book watch: at most one per identity generation. The generation to start a watch task
    // for, or none when one runs for it already.
    Result<std::optional<uint64_t>, Failure> begin_book_watch_at(uint64_t generation);
    Result<std::optional<uint64_t>, Failure> begin_book_watch_owned(std::string_view owner);
    void end_book_watch(uint64_t generation);
    // One pass of the watch: reads the account's event stream and hands each event to on_event
    // under the guard of generation. Success when the service ended the stream while the
    // generation was current; "network" after 60 s without a chunk (on this client's clock).
    std::optional<Failure> book_events_at(uint64_t generation,
                                          const std::function<void(const events::Event&)>& on_event);

    // Book-key trust records in the secret store, one per account and service.
    std::string trust_name(std::string_view account) const;
    Result<std::optional<trust::Trust>, Failure> read_trust(const std::string& account);
    // Refuses ("damaged") another key than the trusted one and a version below the trusted or
    // remembered one; records the key, or a higher version. Writes nothing when it refuses.
    std::optional<Failure> trust_book_key(const std::string& account, const crypto::Key& key,
                                          std::optional<int64_t> version);
    Result<int64_t, Failure> legacy_book_floor(const std::string& account);
    Result<std::optional<int64_t>, Failure> trusted_book_floor(const std::string& account);

    // The pending recovery key of an account: sealed under the book key in the secret store.
    std::vector<uint8_t> recovery_context(std::string_view account) const;
    std::string recovery_name(std::string_view account) const;
    // Stores the sealed record, or "null" for none; success only once it reads back exactly.
    std::optional<Failure> write_pending_recovery(const std::string& account,
                                                  const crypto::Key& book_key,
                                                  const recovery::Pending* record);
    // None for an absent item or "null"; every defect of a stored record is "damaged".
    Result<std::optional<recovery::Pending>, Failure> read_pending_recovery(
        const std::string& account, const crypto::Key& book_key);
    // Makes sure a pending recovery key exists and the service holds its wrap: its text. first:
    // the book key was just set up, so the service holds no wrap and is not asked.
    Result<std::string, Failure> make_pending_recovery_at(uint64_t generation, bool first);
    // True once the service holds the record's wrap (the record then confirmed); false when the
    // service's wrap changed since the record was made (the record is then dropped).
    Result<bool, Failure> publish_pending_recovery(uint64_t generation, const std::string& account,
                                                   const crypto::Key& book_key,
                                                   recovery::Pending& record, bool fresh);
    // The user saved key: drops the pending record if it is confirmed and holds exactly this text.
    std::optional<Failure> recovery_saved_at(uint64_t generation, std::string key);
    // Unlocks the book on this device with a recovery key the user typed.
    std::optional<Failure> recover_at(uint64_t generation, std::string key);

  private:
    friend class ClientInternals;  // tests reach the sign-in commit through it

    Client(std::string_view base, DeviceKeys keys, std::string_view version, ApiOptions options,
           std::unique_ptr<Secrets> secrets, std::string instance_id, const base::Clock& clock);

    std::optional<Failure> ensure_regular_identity();
    Result<NativeIdentity, Failure> capture_native_identity(const std::optional<std::string>& account);
    Result<IdentityGuard, std::string> native_account_guard(const std::string& account);
    // Both are called with the identity lock held; counter is the identity generation.
    void forget_locked(uint64_t& counter);
    // With a binding, its key is trusted first (a refusal stores nothing) and then cached.
    Result<Me, Failure> keep_identity_locked(uint64_t expected, uint64_t& counter, Tokens tokens,
                                             const BookBinding* binding = nullptr);
    std::optional<std::string> access_token_locked();
    // Takes out the cached book key, its bytes overwritten with zeros.
    void clear_book_key();
    void set_book_key(const crypto::Key& key);
    // Under the guard of generation: trusts key for the signed-in account (no version asserted)
    // and caches it.
    std::optional<Failure> adopt_book_key(uint64_t generation, const crypto::Key& key);
    // The request of authed: none and the failure when no token could be had (answered as it is),
    // else the request's outcome, to be judged under the guard.
    struct Authed {
        uint64_t generation = 0;
        std::optional<Failure> token_failure;
        Result<Response, Failure> sent = Failure(failure::kNetwork);
    };
    Authed authed_send(std::string_view method, std::string_view path, const nlohmann::json* body);
    // The service's recovery record: none for "not-found".
    Result<std::optional<recovery::Stored>, Failure> stored_recovery(const std::string& token);
    Result<std::string, Failure> make_pending_recovery_locked(uint64_t generation, bool first);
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
    std::optional<crypto::Key> book_key_;
    std::mutex cache_mutex_;
    std::optional<std::filesystem::path> cache_dir_;
    std::mutex presence_mutex_;
    std::optional<PresenceTicket> presence_ticket_;

    std::mutex watch_mutex_;
    std::optional<uint64_t> watched_;  // the generation a book watch runs for

    FifoLock refresh_lock_;
    FifoLock recovery_lock_;
};

template <typename T, typename Read>
Result<T, Failure> Client::authed(std::string_view method, std::string_view path,
                                  const nlohmann::json* body, Read read) {
    Authed request = authed_send(method, path, body);
    if (request.token_failure) return *request.token_failure;
    std::optional<Failure> failed;
    std::optional<T> record;
    if (!request.sent) {
        failed = request.sent.error();
    } else {
        auto value = json_text::parse_strict(request.sent.value().body);
        if (value) record = read(*value);
        if (!record) failed = Failure(failure::kNetwork);
    }
    auto guard = book_generation_guard(request.generation);
    if (!guard) return guard.error();
    if (failed) return *failed;
    return std::move(*record);
}

}  // namespace account
