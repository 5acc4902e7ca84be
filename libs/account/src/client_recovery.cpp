// The address-book recovery key: the pending record in the secret store, its making and
// publication, the user's confirmation that it is saved, and unlocking a device with it.
// Making, publishing and confirming run under the recovery lock; the identity guard is held only
// around secret-store work, never across a request.
#include <sodium.h>

#include <mutex>

#include "account/client.h"
#include "account/recovery.h"

namespace account {
// Carries a recovery key through its pending record: generated, sealed under the book key into the
// secret store, published as a wrap, then cleared once the user has saved it. The record is
// written before the upload, so an interrupted publication can be resumed with the same key. Each
// stage checks the generation again after a request, because the identity may have changed
// meanwhile. recover_at goes the other way: it unwraps the book key from the service's copy with
// the typed key and wraps it for this device.
std::vector<uint8_t> Client::recovery_context(std::string_view account) const {
    return recovery::context(api_.base(), account);
}

std::string Client::recovery_name(std::string_view account) const {
    return recovery::item_name(api_.base(), account);
}

// A null record stores the text "null" instead of deleting the item. The value is read back and
// compared, so a store that reports success but kept something else still fails here. Callers in
// this group hold the generation guard.
std::optional<Failure> Client::write_pending_recovery(const std::string& account,
                                                      const crypto::Key& book_key,
                                                      const recovery::Pending* record) {
    const std::string name = recovery_name(account);
    const std::string value =
        record ? recovery::seal(*record, book_key, recovery_context(account)) : "null";
    if (!secrets_->set(name, value).ok()) return Failure(failure::kNetwork);
    const SecretRead back = secrets_->get_checked(name);
    if (back.state() != SecretRead::State::present || back.value() != value)
        return Failure(failure::kNetwork);
    return std::nullopt;
}

Result<std::optional<recovery::Pending>, Failure> Client::read_pending_recovery(
    const std::string& account, const crypto::Key& book_key) {
    const SecretRead read = secrets_->get_checked(recovery_name(account));
    if (read.state() == SecretRead::State::failed) return Failure(failure::kNetwork);
    // An item never written and one cleared to "null" both mean that nothing is pending. A failed
    // read must not end up here, or a new key could be made over a record that still exists.
    if (read.state() == SecretRead::State::absent || read.value() == "null") {
        return std::optional<recovery::Pending>();
    }
    auto record = recovery::read_sealed(read.value(), book_key, recovery_context(account));
    if (!record) return Failure(failure::kDamaged);
    return std::optional<recovery::Pending>(std::move(*record));
}

// Separates three outcomes: an empty optional when the service answers not found, a failure for
// other errors or an unreadable reply, and otherwise the stored wrap.
Result<std::optional<recovery::Stored>, Failure> Client::stored_recovery(const std::string& token) {
    auto reply = api_.call("GET", "/v1/keys/recovery", token);
    if (!reply) {
        if (reply.error().code == failure::kNotFound) return std::optional<recovery::Stored>();
        return reply.error();
    }
    auto stored = recovery::read_stored(reply.value());
    if (!stored) return Failure(failure::kNetwork);
    return std::optional<recovery::Stored>(std::move(*stored));
}

// Takes recovery_lock_ and leaves the work to the locked variant, which expects its caller to hold
// that lock already.
Result<std::string, Failure> Client::make_pending_recovery_at(uint64_t generation, bool first) {
    std::lock_guard serial(recovery_lock_);
    return make_pending_recovery_locked(generation, first);
}

// Returns the book context together with the record read under it, so account and key match the
// record. The guard ends on return; later steps must take their own.
Result<Client::PendingAt, Failure> Client::pending_recovery_read_at(uint64_t generation) {
    auto context = book_context_at(generation);
    if (!context) return context.error();
    PendingAt at{std::move(context).value(), std::nullopt};
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    auto read = read_pending_recovery(at.context.account, at.context.key);
    if (!read) return read.error();
    at.record = std::move(read).value();
    return at;
}

// Finishes a publication that was cut short before handing out the key, so a key is shown only
// once the service holds its wrap. Empty means that nothing was pending or that another key has
// replaced this one.
Result<std::optional<std::string>, Failure> Client::pending_recovery_at(uint64_t generation) {
    std::lock_guard serial(recovery_lock_);
    auto read = pending_recovery_read_at(generation);
    if (!read) return read.error();
    PendingAt& at = read.value();
    if (!at.record) return std::optional<std::string>();
    auto published =
        publish_pending_recovery(generation, at.context.account, at.context.key, *at.record, false);
    if (!published) return published.error();
    if (!published.value()) return std::optional<std::string>();
    return std::optional<std::string>(at.record->key);
}

Result<std::string, Failure> Client::make_pending_recovery_locked(uint64_t generation, bool first) {
    auto read = pending_recovery_read_at(generation);
    if (!read) return read.error();
    const book::Context& c = read.value().context;
    std::optional<recovery::Pending>& record = read.value().record;
    // A record already pending is reused, so calling again after a failure returns the same key
    // instead of generating a second one.
    const bool fresh = !record;
    if (fresh) {
        std::optional<std::string> previous;
        // For a first key nothing is looked up and "previous" stays empty. Otherwise it keeps the
        // hash of the wrap being replaced, which a later retry compares with what the service
        // holds.
        if (!first) {
            auto token = token_at(generation);
            if (!token) return token.error();
            auto stored = stored_recovery(token.value());
            if (!stored) return stored.error();
            if (stored.value()) previous = recovery::wrap_hash(stored.value()->wrapped_key);
        }
        auto guard = book_generation_guard(generation);
        if (!guard) return guard.error();
        const crypto::Recovery key = crypto::Recovery::generate();
        record.emplace();
        record->key = key.text();
        record->wrapped_key = key.wrap(c.key);
        record->previous = std::move(previous);
        // Must succeed before publishing: if the upload went through without a stored record, the
        // key could no longer be shown to the user.
        if (auto failed = write_pending_recovery(c.account, c.key, &*record)) return *failed;
    }
    auto published = publish_pending_recovery(generation, c.account, c.key, *record, fresh);
    if (!published) return published.error();
    if (!published.value()) return Failure(failure::kConflict);
    return record->key;
}

// Returns true when the service holds this record's wrap, and false when another key has taken its
// place and the record was cleared. The caller holds recovery_lock_, and the guards here are
// released before each request.
Result<bool, Failure> Client::publish_pending_recovery(uint64_t generation,
                                                       const std::string& account,
                                                       const crypto::Key& book_key,
                                                       recovery::Pending& record, bool fresh) {
    auto token = token_at(generation);
    if (!token) return token.error();
    // Just made: the service cannot hold this wrap yet, and what it held is in "previous".
    Result<std::optional<recovery::Stored>, Failure> stored = std::optional<recovery::Stored>();
    if (!fresh) stored = stored_recovery(token.value());
    {
        auto guard = book_generation_guard(generation);
        if (!guard) return guard.error();
        // Makes sure that the account signed in now is the one the record belongs to before
        // anything is uploaded for it.
        auto held = account_id();
        if (!held || held.value() != account) return Failure(failure::kUnauthorized);
    }
    if (!stored) return stored.error();
    const auto& service = stored.value();
    const bool same = service && service->wrapped_key == record.wrapped_key;
    const std::optional<std::string> hash =
        service ? std::optional<std::string>(recovery::wrap_hash(service->wrapped_key))
                : std::nullopt;
    if (!same) {
        // Example: the record was made while the service held hash A. If a retry finds A, the
        // upload never took effect and is repeated; if it finds B, another key came in between. A
        // confirmed record was already on the service, so any mismatch means it was replaced.
        if (!fresh && (record.confirmed || hash != record.previous)) {
            // Another recovery key replaced this one on the service.
            auto guard = book_generation_guard(generation);
            if (!guard) return guard.error();
            if (auto failed = write_pending_recovery(account, book_key, nullptr)) return *failed;
            return false;
        }
        const auto key = crypto::Recovery::parse(record.key);
        if (!key) return Failure(failure::kDamaged);
        const nlohmann::json body = book::to_json(recovery::Body{record.wrapped_key, key->check()});
        if (auto failed = api_.call_empty("PUT", "/v1/keys/recovery", token.value(), &body))
            return *failed;
    }
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    // This flag means that the service holds the wrap, not that the user saved the key. The user's
    // confirmation is recorded by clearing the whole record.
    if (!record.confirmed) {
        record.confirmed = true;
        if (auto failed = write_pending_recovery(account, book_key, &record)) return *failed;
    }
    return true;
}

std::optional<Failure> Client::recovery_saved_at(uint64_t generation, std::string key) {
    WipeOnExit wipe_key{key};
    std::lock_guard serial(recovery_lock_);
    auto context = book_context_at(generation);
    if (!context) return context.error();
    const book::Context& c = context.value();
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    auto record = read_pending_recovery(c.account, c.key);
    if (!record) return record.error();
    if (!record.value()) return std::nullopt;  // nothing waits for confirmation
    const recovery::Pending& pending = *record.value();
    // The sizes are compared first because sodium_memcmp reads key.size() bytes from both buffers.
    // It compares in constant time.
    const bool same = pending.key.size() == key.size() &&
                      sodium_memcmp(pending.key.data(), key.data(), key.size()) == 0;
    // Refuses a key that is not the pending one, or one not yet marked as published, so the only
    // local copy is not dropped too early.
    if (!pending.confirmed || !same) return Failure(failure::kConflict);
    return write_pending_recovery(c.account, c.key, nullptr);
}

std::optional<Failure> Client::recover_at(uint64_t generation, std::string key) {
    WipeOnExit wipe_key{key};
    auto token = token_at(generation);
    if (!token) return token.error();
    const auto recovery = crypto::Recovery::parse(key);
    // A malformed key, an account without a recovery key and a wrap that does not open all give
    // kInvalidCode.
    if (!recovery) return Failure(failure::kInvalidCode);
    auto stored = stored_recovery(token.value());
    if (!stored) return stored.error();
    if (!stored.value()) return Failure(failure::kInvalidCode);  // the account has no recovery key
    auto book_key = recovery->unwrap(stored.value()->wrapped_key);
    if (!book_key) return Failure(failure::kInvalidCode);
    {
        // A key this device cannot accept must not become this device's copy on the service.
        auto guard = book_generation_guard(generation);
        if (!guard) return guard.error();
        auto account = account_id();
        if (!account) return account.error();
        auto trusted = read_trust(account.value());
        if (!trusted) return trusted.error();
        // With no trust record for this account there is nothing to compare, and the key goes on.
        // With one, the fingerprint must match.
        if (trusted.value() &&
            trusted.value()->fingerprint !=
                trust::fingerprint(api_.base(), account.value(), book_key.value())) {
            return Failure(failure::kDamaged);
        }
    }
    auto wrapped = crypto::wrap_for(book_key.value(), api_.keys().wrap_public());
    if (!wrapped) return failure::internal();  // the own wrap key is never of small order
    // Asked for again after the earlier request, which also checks the generation once more before
    // the unlock is sent.
    token = token_at(generation);
    if (!token) return token.error();
    const nlohmann::json body =
        book::to_json(book::RecoveryBody{std::move(wrapped).value(), recovery->check()});
    if (auto failed = api_.call_empty("POST", "/v1/keys/recovery/unlock", token.value(), &body))
        return *failed;
    // Adopted only after the service has accepted the unlock, so a refused request leaves this
    // device's book key as it was.
    return adopt_book_key(generation, book_key.value());
}

}  // namespace account
