// Native identities: the signed-in account an engine step is bound to, re-checked around it.
#include "account/client.h"

namespace account {
namespace {

// "unauthorized" when no refresh token is stored, "network" when the store cannot say.
std::optional<Failure> require_refresh_token(Secrets& secrets) {
    const SecretRead read = secrets.get_checked(kRefreshTokenItem);
    if (read.state() == SecretRead::State::failed) return Failure(failure::kNetwork);
    if (read.state() == SecretRead::State::absent) return Failure(failure::kUnauthorized);
    return std::nullopt;
}

}  // namespace

// Returns a copy taken under the lock. The account can change right afterwards, so callers that
// need it to stay put hold a generation guard first, as the methods below do.
Result<std::string, Failure> Client::account_id() {
    std::lock_guard lock(account_mutex_);
    if (!account_id_) return Failure(failure::kUnauthorized);
    return *account_id_;
}

// Keeps a failed store apart from an absent token, which a plain yes or no would blur.
SecretRead::State Client::refresh_token_state() {
    return secrets_->get_checked(kRefreshTokenItem).state();
}

// Ties client instance, account and generation into one value that with_native_identity can check
// later. With no account given, whoever is signed in is accepted.
Result<NativeIdentity, Failure> Client::capture_native_identity(const std::optional<std::string>& account) {
    auto generation = identity_epoch();
    if (!generation) return generation.error();
    // The generation was read under a lock that is already released. If the identity changed in
    // between, this fails, so the token and account checks below cannot mix two identities.
    auto guard = book_generation_guard(generation.value());
    if (!guard) return guard.error();
    if (auto missing = require_refresh_token(*secrets_)) return *missing;
    auto held = account_id();
    if (!held) return held.error();
    if (account && *account != held.value()) return Failure(failure::kUnauthorized);
    return NativeIdentity{instance_id_, std::move(held).value(), generation.value()};
}

Result<NativeIdentity, Failure> Client::native_identity() { return capture_native_identity(std::nullopt); }

Result<NativeIdentity, Failure> Client::native_identity_for(const std::string& account) {
    return capture_native_identity(account);
}

// Runs step with the identity locked for its whole length, so a sign-in has to wait until step
// returns, and a slow step delays it. A string returned by step means failure, even an empty one.
std::optional<Failure> Client::with_native_identity(const NativeIdentity& identity,
                                                    const std::function<std::optional<std::string>()>& step) {
    // Checked first because each client counts its own generations: two clients can both be at 3
    // and mean different identities.
    if (identity.instance_id != instance_id_) return Failure(failure::kUnauthorized);
    auto guard = book_generation_guard(identity.generation);
    if (!guard) return guard.error();
    auto held = account_id();
    if (!held) return held.error();
    if (held.value() != identity.account) return Failure(failure::kUnauthorized);
    if (auto missing = require_refresh_token(*secrets_)) return *missing;
    if (step()) return Failure(failure::kNetwork);  // the step's own error is not the caller's
    return std::nullopt;
}

// Makes the same kind of checks as capture_native_identity but hands over the guard itself, so the
// identity stays fixed for as long as the caller keeps it. Failures come back as bare strings, and
// a store that cannot be read passes on its own text.
Result<IdentityGuard, std::string> Client::native_account_guard(const std::string& account) {
    auto generation = identity_epoch();
    if (!generation) return generation.error().code;
    auto guard = book_generation_guard(generation.value());
    if (!guard) return guard.error().code;
    if (account.empty()) return std::string(failure::kUnauthorized);
    auto held = account_id();
    if (!held) return held.error().code;
    if (held.value() != account) return std::string(failure::kUnauthorized);
    const SecretRead read = secrets_->get_checked(kRefreshTokenItem);
    if (read.state() == SecretRead::State::failed) return read.failure();
    if (read.state() == SecretRead::State::absent) return std::string(failure::kUnauthorized);
    // Moved out so that the lock passes to the caller without a gap; the earlier returns drop the
    // guard and release it.
    return std::move(guard).value();
}

// Turns owner into the generation it stands for, then gathers the guard, book key and account for
// one step on the book. An owner whose generation has passed is refused by the guard.
Result<Client::OwnerFrame, Failure> Client::native_book_owner(std::string_view owner) {
    auto generation = book_owner_generation(owner);
    if (!generation) return generation.error();
    // Held by the frame until the step is done: the identity cannot change under it.
    auto guard = book_generation_guard(generation.value());
    if (!guard) return guard.error();
    if (auto busy = ensure_regular_identity()) return *busy;
    // Key and account are read after the guard is taken, so they belong to the same identity.
    auto key = book_key();
    if (!key) return key.error();
    auto account = account_id();
    if (!account) return account.error();
    return OwnerFrame{std::move(guard).value(), std::move(key).value(), std::move(account).value()};
}

}  // namespace account
