// The identity generation, its guard, sign-in commits and the temporary identity.
#include "account/client.h"

namespace account {
namespace {
// Controls which identity the client acts for and when that may change. generation_ goes up when
// keep_at keeps new tokens and when a temporary identity begins or ends, so work started under an
// older number can be refused. identity_mutex_ is the outer lock: code that also needs the
// temporary, token, account, pending, QR or presence lock takes that one inside it. A sign-in runs
// from commit_at through keep_at to keep_identity_locked, and is refused as busy while a temporary
// identity is active.
constexpr size_t kMaxLabelBytes = 256;
}  // namespace

// The answer stays true only while the caller holds identity_mutex_, since beginning and ending a
// temporary identity both take it first.
std::optional<Failure> Client::ensure_regular_identity() {
    std::lock_guard lock(temporary_mutex_);
    if (temporary_) return Failure(failure::kBusy);
    return std::nullopt;
}

uint64_t Client::book_generation() {
    std::lock_guard lock(identity_mutex_);
    return generation_;
}

// The busy check and the read share one lock, so the number cannot be that of a temporary
// identity, which book_generation would return.
Result<uint64_t, Failure> Client::identity_epoch() {
    std::lock_guard lock(identity_mutex_);
    if (auto busy = ensure_regular_identity()) return *busy;
    return generation_;
}

// The returned guard keeps the identity locked until the caller drops it. If work started at
// generation 4 and a sign-in has moved generation_ to 5, asking for 4 fails as unauthorized.
Result<IdentityGuard, Failure> Client::book_generation_guard(uint64_t generation) {
    IdentityGuard guard(identity_mutex_);
    if (generation != generation_) return Failure(failure::kUnauthorized);
    if (auto busy = ensure_regular_identity()) return *busy;
    return guard;
}

// The caller must hold identity_mutex_. The steps that can refuse come before the counter moves,
// so a failed call leaves the counter and pending_ as they were.
Result<Me, Failure> Client::keep_identity_locked(uint64_t expected, uint64_t& counter,
                                                 Tokens tokens, const BookBinding* binding) {
    if (expected != counter) return Failure(failure::kUnauthorized);
    if (auto busy = ensure_regular_identity()) return *busy;
    if (binding) {
        if (auto refused = trust_book_key(tokens.me.id, binding->key, binding->version))
            return *refused;
    }
    // tokens is given away here, so the account id for the book key check has to be read before
    // this line.
    auto me = keep_tokens(std::move(tokens));
    if (!me) return me.error();
    ++counter;
    {
        std::lock_guard lock(pending_mutex_);
        pending_.clear();
    }
    if (binding) {
        set_book_key(binding->key);
    } else {
        // Without a binding the old key must go, or the new identity would work with the previous
        // account's book key.
        clear_book_key();
    }
    return me;
}

Result<Me, Failure> Client::keep_at(uint64_t generation, Tokens tokens) {
    std::lock_guard lock(identity_mutex_);
    auto me = keep_identity_locked(generation, generation_, std::move(tokens));
    if (me) {
        std::lock_guard qr(qr_mutex_);
        qr_.clear();
    }
    return me;
}

Result<Me, Failure> Client::commit_at(uint64_t generation, Tokens tokens) {
    // Copied before tokens is moved: if the commit is refused, the session the service already
    // opened is logged out with it.
    std::string access = tokens.access_token;
    auto me = keep_at(generation, std::move(tokens));
    if (!me) (void)api_.call_empty("POST", "/v1/auth/logout", access);  // outcome ignored
    wipe(access);
    return me;
}

Result<TemporaryIdentityHandle, Failure> Client::begin_temporary_identity(const std::string& label) {
    if (label.empty() || label.size() > kMaxLabelBytes) return Failure(failure::kBadRequest);
    std::lock_guard identity(identity_mutex_);
    if (auto busy = ensure_regular_identity()) return *busy;
    // A stored refresh token, an access token in memory or an account id each mean a regular
    // identity is present and refuse the temporary one. A store that cannot be read refuses too,
    // as it does not prove absence.
    const SecretRead stored = secrets_->get_checked(kRefreshTokenItem);
    if (stored.state() == SecretRead::State::failed) return Failure(failure::kNetwork);
    if (stored.state() == SecretRead::State::present) return Failure(failure::kBusy);
    {
        std::lock_guard lock(token_mutex_);
        if (access_) return Failure(failure::kBusy);  // even an expired one
    }
    {
        std::lock_guard lock(account_mutex_);
        if (account_id_) return Failure(failure::kBusy);
    }
    // Raised before temporary_ is filled, so both it and the handle carry the new number: from 7,
    // both hold 8.
    ++generation_;
    {
        std::lock_guard lock(temporary_mutex_);
        temporary_ = TemporaryIdentity{label, generation_};
    }
    {
        std::lock_guard lock(qr_mutex_);
        qr_.clear();
    }
    {
        std::lock_guard lock(pending_mutex_);
        pending_.clear();
    }
    clear_book_key();
    {
        std::lock_guard lock(token_mutex_);
        access_.reset();
    }
    {
        std::lock_guard lock(presence_mutex_);
        presence_ticket_.reset();
    }
    return TemporaryIdentityHandle{instance_id_, label, generation_};
}

std::optional<Failure> Client::end_temporary_identity(const TemporaryIdentityHandle& handle) {
    std::lock_guard identity(identity_mutex_);
    std::lock_guard lock(temporary_mutex_);
    // The instance id rejects a handle from another client, and the generation rejects an old
    // handle when a later temporary identity reuses the label.
    const bool match = handle.instance_id == instance_id_ && temporary_ && temporary_->label == handle.label &&
                       temporary_->generation == handle.generation;
    if (!match) return Failure(failure::kUnauthorized);
    temporary_.reset();
    ++generation_;
    return std::nullopt;
}

}  // namespace account
