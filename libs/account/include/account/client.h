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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account/api.h"
#include "account/assistance.h"
#include "account/book.h"
#include "account/devices.h"
#include "account/events.h"
#include "account/failure.h"
#include "account/live.h"
#include "account/mfa.h"
#include "account/qr.h"
#include "account/records.h"
#include "account/recovery_pending.h"
#include "account/result.h"
#include "account/secrets.h"
#include "account/security.h"
#include "account/sessions.h"
#include "account/sign_in.h"
#include "account/signup.h"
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

namespace mfa {
// What a disabling of the authenticator captured when it began; the check compares them with now.
struct DisableFacts {
    uint64_t generation = 0;
    std::string account;
    uint64_t pending_generation = 0;
    uint64_t deadline_us = 0;  // monotonic
};
}  // namespace mfa

// The presence ticket held for reuse, and when it runs out (monotonic µs).
struct CachedPresence {
    std::vector<uint8_t> ticket;
    uint64_t expires_us = 0;
};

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

// The error text of a native step (kept apart from a result that is itself a text).
struct StepError {
    std::string text;
};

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
    // This installation as the service sees it: {"name", "platform", "wrap_key"}; the name is
    // the one set here, else the computer's host name.
    nlohmann::ordered_json device() const;
    void set_device_name(std::string name);

    // Talking to the service.
    Result<Me, Failure> who(uint64_t generation, const std::string& token);
    Result<std::optional<Me>, Failure> refresh(uint64_t generation);
    Result<std::optional<Me>, Failure> me();

    // Sign-in commits and the temporary identity.
    Result<Me, Failure> keep_at(uint64_t generation, Tokens tokens);
    Result<Me, Failure> commit_at(uint64_t generation, Tokens tokens);
    // The sign-out flow: forgets the identity here first, then tells the service (outcomes
    // ignored): with the access token while it is valid, else by trading the refresh token read
    // before the forgetting for one, so that the service's session ends either way.
    void sign_out();
    Result<TemporaryIdentityHandle, Failure> begin_temporary_identity(const std::string& label);
    std::optional<Failure> end_temporary_identity(const TemporaryIdentityHandle& handle);

    // The held account id; "unauthorized" when none is held.
    Result<std::string, Failure> account_id();
    // Whether the refresh token's item is stored, absent, or unreadable; its text is wiped at once.
    // Takes no lock, so that it may run under a generation guard.
    SecretRead::State refresh_token_state();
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
                              Body body, Read read);
    std::optional<Failure> authed_empty(std::string_view method, std::string_view path, Body body);

    // Sessions. A ticket for the computer with host_id (decimal digits), for the viewer's engine
    // key when given, marked for an AI agent when agent is set.
    Result<sessions::Ticket, Failure> session_ticket(std::string_view host_id,
                                                     const std::optional<std::array<uint8_t, 32>>& viewer_key,
                                                     bool agent);
    // "not-found", and nothing sent, for a session id that valid_session_id refuses.
    std::optional<Failure> session_report(std::string_view session_id,
                                          const sessions::SessionReport& report);
    std::optional<Failure> report_abuse(std::span<const uint8_t> host_ticket,
                                        const std::optional<std::string>& claimed);
    // The keys that sign host tickets; entries this client cannot use are left out.
    Result<std::vector<sessions::NetworkKey>, Failure> network_keys();

    // Live sessions. The slot of a computer under the cached book key ("device-pending" without).
    Result<std::string, Failure> live_slot(std::string_view computer);
    // Holds (or renews) the computer's live mark; the service's "busy" names the holding device.
    std::optional<Failure> live_hold(std::string_view computer, bool agent, std::string_view lease);
    std::optional<Failure> live_release(std::string_view computer, std::string_view lease);
    // The live sessions of the given computers, in the service's order.
    Result<std::vector<live::LiveSession>, Failure> live_list(const std::vector<std::string>& computers);
    // Keeps a held mark alive until the session ends: renews it every 10 seconds on the client's
    // clock (and at once when the agent flag changes, the 10 seconds then restarting), releases
    // it when stopped, and ends without any request once the identity generation has changed.
    // Failures go to log only. Blocks the calling thread for the session's life.
    void live_keep_active(std::string_view computer, std::string_view lease, live::Signals& signals,
                          const live::Log& log);

    // Computer pictures, for the generation of an owner handle. The JPEG, or none when the
    // computer has no picture or the picture found is not the one with this hash.
    Result<std::optional<std::vector<uint8_t>>, Failure> picture_get_at(uint64_t generation,
                                                                        std::string_view computer,
                                                                        std::string_view hash);
    // Stores a JPEG of 1 to 64,000 bytes ("too-large" otherwise): its hash.
    Result<std::string, Failure> picture_put_at(uint64_t generation, std::string_view computer,
                                                std::span<const uint8_t> jpeg);
    std::optional<Failure> picture_delete_at(uint64_t generation, std::string_view computer);
    // {cache}/pictures/{slot}-{hash}.bin; none without a cache folder, or when slot or hash is not
    // 32 lower-case hex digits.
    std::optional<std::filesystem::path> picture_file(std::string_view slot, std::string_view hash);
    // Keeps the sealed picture as the slot's only cache file (owner-only, written whole). Never
    // fails: a cache that cannot be written only costs a later request.
    void keep_picture(std::string_view slot, std::string_view hash, std::span<const uint8_t> sealed);
    // Removes the slot's cache files. Never fails.
    void forget_slot(std::string_view slot);

    // The presence ticket: the cached one while more than 60 seconds of it are left, else a new one.
    Result<std::vector<uint8_t>, Failure> presence_ticket();
    void forget_presence_ticket();

    // Runs a native step for the book's owner: the owner handle must be current, no temporary
    // identity in force and the book unlocked; the identity cannot change while the step runs.
    // The step gets the book key and the account id; its error text is answered as "network".
    template <typename T>
    using OwnerStep = std::function<Result<T, StepError>(const crypto::Key& key, const std::string& account)>;
    template <typename T>
    Result<T, Failure> prepare_native_book_owner(std::string_view owner, const OwnerStep<T>& step);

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

    // QR sign-in on the new device: one request at a time, named by the interface's request id
    // (16 to 128 bytes). A finish keeps the new identity, with the book key when the approver
    // bound it; a cancel of a finished request signs this device out again.
    Result<qr::Capabilities, Failure> qr_capabilities();
    Result<qr::Display, Failure> qr_start(const std::string& request);
    Result<qr::Status, Failure> qr_status(const std::string& request);
    void qr_cancel_with(const std::string& request);
    Result<Me, Failure> qr_finish(const std::string& request);
    // A copy of the pending target with this request id (sharing its done flag); else "expired".
    Result<qr::Target, Failure> qr_target(const std::string& request);
    bool qr_target_current(const std::string& request, const std::string& attempt, uint64_t generation);
    // Drops the target unless its sign-in finished, then withdraws challenge (else the target's).
    void qr_cancel_owned(const qr::Target& target, const std::optional<std::string>& challenge);
    void qr_cancel_remote(const std::string& challenge);

    // QR sign-in on the approving device: the scanned text checked, the service's preview kept
    // under a fresh owner handle, then confirmed (with the book key for the book kind) or forgotten.
    Result<qr::Payload, Failure> parse_qr(std::string_view text);
    Result<qr::Preview, Failure> qr_inspect(std::string_view payload);
    std::optional<Failure> qr_confirm_inner(const std::string& owner);
    void qr_forget_preview(const std::string& owner);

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
    // The pending recovery key to show, once the service holds its wrap (publishing it when
    // needed); none when there is no pending key or the service holds another recovery.
    Result<std::optional<std::string>, Failure> pending_recovery_at(uint64_t generation);
    // True once the service holds the record's wrap (the record then confirmed); false when the
    // service's wrap changed since the record was made (the record is then dropped).
    Result<bool, Failure> publish_pending_recovery(uint64_t generation, const std::string& account,
                                                   const crypto::Key& book_key,
                                                   recovery::Pending& record, bool fresh);
    // The user saved key: drops the pending record if it is confirmed and holds exactly this text.
    std::optional<Failure> recovery_saved_at(uint64_t generation, std::string key);
    // Unlocks the book on this device with a recovery key the user typed.
    std::optional<Failure> recover_at(uint64_t generation, std::string key);

    // Password sign-in. Its first step changes nothing here: a login that does not finish on
    // this device still asks the service (with an empty KE3), which answers the failure. The
    // second step sends the code as given, under "backup_code" when it is a backup code.
    Result<sign_in::SignIn, Failure> sign_in_with_requirement(const std::string& email,
                                                              std::string password);
    Result<Tokens, Failure> verify(const std::string& challenge, std::string code, bool backup);

    // Sign-up and password reset: nothing is kept between their steps. Passwords and codes are
    // taken by value and wiped once used.
    // The pending id; "consents-required" or "weak-password" before anything is sent.
    Result<std::string, Failure> sign_up(const std::string& email, std::string password, bool terms,
                                         bool personal_data, const std::string& lang);
    Result<signup::SignupVerification, Failure> verify_email(const std::string& pending, std::string code);
    Result<std::vector<std::string>, Failure> confirm_totp(const std::string& pending, std::string code);
    std::optional<Failure> resend(const std::string& pending);
    // Commits the new account's tokens for the generation noted at its start.
    Result<Me, Failure> finish_signup(const std::string& pending, bool skip_totp);
    Result<std::string, Failure> reset_start(const std::string& email);
    std::optional<Failure> reset_finish(const std::string& pending, std::string code, std::string password);

    // The authenticator: set-up (its KE3 kept in the pending slot for 120 s), confirmation and
    // disabling, serialised by the authenticator lock.
    Result<mfa::Setup, Failure> totp_setup(std::string password);
    Result<std::vector<std::string>, Failure> totp_confirm(const std::string& pending, std::string code);
    std::optional<Failure> totp_disable(std::string password, std::string code, bool backup);
    // The same for the identity generation read before the call: "expired", clearing nothing,
    // once it has moved.
    std::optional<Failure> totp_disable_at(uint64_t generation, std::string password,
                                           std::string code, bool backup);
    // "expired" unless the generation, the account and the pending state are those of facts and
    // the deadline has not come.
    std::optional<Failure> totp_disable_check(const mfa::DisableFacts& facts);
    // Deletes the account at the service, then drops its pending recovery record here and signs
    // this device out.
    std::optional<Failure> delete_account(std::string password, std::string code, bool backup);

    // The account's security log and notifications; feedback, sent without a token when signed out.
    Result<std::vector<security::LogEvent>, Failure> security_log();
    Result<std::vector<security::Notification>, Failure> notifications();
    std::optional<Failure> feedback(const std::string& message, bool contact_ok, const std::string& lang,
                                    const std::string& diagnostics);

    // Remote help, the helper's side. The inspected code's preview, bound to this identity
    // generation; "invalid-code" before any request for a code out of form.
    Result<assistance::HelperPreview, Failure> assistance_inspect(std::string_view code,
                                                                  const assistance::Key32& viewer_key);
    // Claims the previewed code: sign signs the helper message with the viewer identity.
    Result<assistance::HelperClaim, Failure> assistance_claim(const assistance::HelperPreview& preview,
                                                              const assistance::Key32& viewer_key,
                                                              const assistance::Signer& sign);
    // Whether the receiver has installed the claim; the request may take at most limit_us.
    Result<bool, Failure> assistance_ready(const assistance::HelperClaim& claim,
                                           std::optional<uint64_t> limit_us = std::nullopt);
    // Asks every second until the receiver is ready or the claim's wait is over ("expired").
    // pause waits the given monotonic µs (the client's clock must move meanwhile).
    using Pause = std::function<void(uint64_t us)>;
    std::optional<Failure> assistance_wait_ready(const assistance::HelperClaim& claim, const Pause& pause = {});
    // Runs step (or only checks the claim, without one) with the identity lock held for its whole
    // run: the claim's origin, generation, account and time must hold and a refresh token be
    // stored. A failed step is "native-proof". The step must not call back into the client; the
    // engine takes this lock after its attempt lock and before its views.
    using ClaimStep = std::function<std::optional<std::string>()>;
    std::optional<Failure> with_assistance_claim(const assistance::HelperClaim& claim, const ClaimStep& step = {});

    // Lifetimes the service gives (tokens, tickets) are read as at most this, so that none can
    // overflow the clock.
    static constexpr uint64_t kMaxLifetimeS = 10ull * 365 * 24 * 3600;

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
    Authed authed_send(std::string_view method, std::string_view path, Body body);
    Authed authed_send_at(uint64_t generation, std::string_view method, std::string_view path,
                          Body body);
    std::optional<Failure> authed_empty_at(uint64_t generation, std::string_view method,
                                           std::string_view path, Body body);
    std::optional<Failure> live_hold_at(uint64_t generation, std::string_view computer, bool agent,
                                        std::string_view lease);
    std::optional<Failure> live_release_at(uint64_t generation, std::string_view computer,
                                           std::string_view lease);
    // Writes the refresh owner, then the refresh token; when a write fails, both items are put
    // back as they were (or, failing that, both deleted) and "network" answered.
    std::optional<Failure> store_refresh(const std::string& owner, const std::string& token);
    // Steps 1 to 4 of a native book-owner step: the held guard, the book key and the account.
    struct OwnerFrame {
        IdentityGuard guard;
        crypto::Key key;
        std::string account;
    };
    Result<OwnerFrame, Failure> native_book_owner(std::string_view owner);
    // The service's recovery record: none for "not-found".
    Result<std::optional<recovery::Stored>, Failure> stored_recovery(const std::string& token);
    Result<std::string, Failure> make_pending_recovery_locked(uint64_t generation, bool first);
    // The book context of the generation and the account's pending record, read under the guard.
    struct PendingAt {
        book::Context context;
        std::optional<recovery::Pending> record;
    };
    Result<PendingAt, Failure> pending_recovery_read_at(uint64_t generation);
    Result<std::optional<Me>, Failure> refresh_step(uint64_t generation);
    // The proof of a finish answer checked against the target and this device, and the book it
    // names opened with the key it hands over: the binding to keep, none for a plain sign-in.
    Result<std::optional<BookBinding>, Failure> qr_validate_book(const qr::Target& target,
                                                                 const Tokens& tokens);
    Result<Me, Failure> qr_finish_flow(const qr::Target& target);
    Result<Me, Failure> qr_commit(const qr::Target& target, Tokens tokens,
                                  const std::optional<BookBinding>& binding);
    Result<qr::Approval, Failure> qr_approval_of(const qr::Payload& payload, const qr::Preview& preview,
                                                 uint64_t generation);
    Result<qr_book::Proof, Failure> qr_signed_proof(const qr::Approval& approval);

    Api api_;
    std::string instance_id_;
    std::unique_ptr<Secrets> secrets_;
    const base::Clock& clock_;
    std::string version_;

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
    mutable std::mutex device_name_mutex_;
    std::optional<std::string> device_name_;
    std::mutex cache_mutex_;
    std::optional<std::filesystem::path> cache_dir_;
    std::mutex presence_mutex_;
    std::optional<CachedPresence> presence_ticket_;

    std::mutex watch_mutex_;
    std::optional<uint64_t> watched_;  // the generation a book watch runs for

    FifoLock refresh_lock_;
    FifoLock recovery_lock_;
    FifoLock qr_finish_lock_;
    FifoLock mfa_lock_;  // the authenticator lock
};

template <typename T, typename Read>
Result<T, Failure> Client::authed(std::string_view method, std::string_view path,
                                  Body body, Read read) {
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

template <typename T>
Result<T, Failure> Client::prepare_native_book_owner(std::string_view owner, const OwnerStep<T>& step) {
    auto frame = native_book_owner(owner);
    if (!frame) return frame.error();
    auto done = step(frame.value().key, frame.value().account);
    if (!done) return Failure(failure::kNetwork);  // the step's own text is not the caller's
    return std::move(done).value();
}

}  // namespace account
