// The authenticator on the client: set-up with its password proof kept in the pending slot,
// confirmation, and disabling under the check that the flow is still current. The authenticator
// lock keeps the three from overlapping; the blocking locks are held only for checks and updates.
#include "account/client.h"
#include "account/opaque.h"

namespace account {
namespace {

using nlohmann::ordered_json;

// A missing KE3 becomes an empty vector, and the callers below read an empty proof as a wrong
// password. Otherwise the bytes are copied out of the Secret, and the callers hand that copy
// straight to an mfa::Proof.
std::vector<uint8_t> proof_bytes(const std::optional<opaque::Secret<opaque::kKe3Bytes>>& ke3) {
    if (!ke3) return {};
    const auto span = ke3->span();
    return {span.begin(), span.end()};
}

}  // namespace

// Runs the password login against the service and, if it succeeds, parks the resulting proof in
// the pending slot for totp_confirm. The caller gets the pending id, the secret and the URI, but
// not the proof. No blocking lock is held across the network calls, so everything learned before
// them is compared again at the end.
Result<mfa::Setup, Failure> Client::totp_setup(std::string password) {
    WipeOnExit wipe_password{password};
    // Read before waiting for mfa_lock_, so a sign-out or account switch during the wait shows up
    // as a changed generation instead of being taken for the starting state.
    const uint64_t epoch = book_generation();
    std::lock_guard serial(mfa_lock_);
    uint64_t state_generation = 0;
    {
        std::lock_guard identity(identity_mutex_);
        if (generation_ != epoch) return Failure(failure::kExpired);
        std::lock_guard pending(pending_mutex_);
        pending_.clear();  // an older set-up is abandoned
        // Read after the clear and under the same lock, so the number describes the slot as this
        // set-up left it. A different number at the end means the slot was touched in between.
        state_generation = pending_.generation;
    }
    auto token = token_at(epoch);
    if (!token) return token.error();
    // account_id() takes no generation, so the epoch is checked again just before it. A change
    // after this point is caught by the final comparison under the locks.
    if (book_generation() != epoch) return Failure(failure::kExpired);
    auto owner = account_id();
    if (!owner) return Failure(failure::kUnauthorized);
    // Counted from before the first request, so time spent on the round trips uses up the set-up's
    // lifetime.
    const uint64_t deadline = clock_.now_us() + mfa::kSetupLifetimeUs;
    auto login = opaque::login_start(password);
    if (!login) return Failure(failure::kNetwork);
    const ordered_json start = mfa::start_body(login.value->ke1);
    auto reply = api_.call("POST", "/v1/auth/totp/setup", token.value(), &start);
    if (!reply) return reply.error();
    auto started = mfa::read_setup_started(reply.value());
    if (!started) return Failure(failure::kNetwork);
    // login_finish consumes the login state, so a second attempt needs a new login_start and a new
    // KE1.
    mfa::Proof proof(
        proof_bytes(opaque::login_finish(std::move(*login.value), password, started->ke2)));
    if (proof.bytes().empty()) {
        // Tell the service to drop the set-up; its answer changes nothing here.
        const ordered_json drop = mfa::confirm_body(started->pending, {}, "");
        (void)api_.call_empty("POST", "/v1/auth/totp/confirm", token.value(), &drop);
        return Failure(failure::kInvalidCredentials);
    }
    // The blocking locks are taken in the order identity, account, pending throughout these flows,
    // after mfa_lock_. Taking them in another order could deadlock against a call that follows
    // this one.
    std::lock_guard identity(identity_mutex_);
    std::lock_guard account(account_mutex_);
    std::lock_guard pending(pending_mutex_);
    // Generation, owner, slot and deadline are tested under the same locks that cover the store
    // below, so none of them can change between the test and the write.
    if (generation_ != epoch || account_id_ != owner.value() ||
        pending_.generation != state_generation || clock_.now_us() >= deadline) {
        return Failure(failure::kExpired);  // the proof wipes itself
    }
    pending_.slot = mfa::Pending{started->pending, owner.value(), std::move(proof), deadline};
    return mfa::Setup{started->pending, started->totp_secret, started->otpauth_uri};
}

// Works in three stages: take the proof from the slot under the locks, call the service without
// them, then lock again to decide whether the slot is cleared or kept. A success is handled before
// the staleness check, because the service has already acted on it.
Result<std::vector<std::string>, Failure> Client::totp_confirm(const std::string& pending,
                                                               std::string code) {
    WipeOnExit wipe_code{code};
    std::lock_guard serial(mfa_lock_);
    uint64_t epoch = 0, state_generation = 0;
    std::string owner;
    // Optional only so that it can be declared outside the locked block and filled inside it; past
    // that block it holds a value.
    std::optional<mfa::Proof> proof;
    {
        std::lock_guard identity(identity_mutex_);
        std::lock_guard account(account_mutex_);
        std::lock_guard held(pending_mutex_);
        epoch = generation_;
        owner = account_id_.value_or("");
        auto found = pending_.proof(pending, owner, clock_.now_us());
        if (!found) return found.error();
        proof = std::move(found).value();
        state_generation = pending_.generation;
    }
    // The starting value also covers a reply that arrives but holds no readable backup codes: it
    // stays a network failure, which leaves the set-up in place.
    Result<std::vector<std::string>, Failure> outcome = Failure(failure::kNetwork);
    if (auto token = token_at(epoch); !token) {
        outcome = token.error();
    } else {
        ordered_json body = mfa::confirm_body(pending, proof->bytes(), code);
        // The body now carries the proof, so this copy goes before the request is sent. The two
        // secret members of the body are wiped once the call returns, before the reply is looked
        // at.
        proof->wipe();
        auto reply = api_.call("POST", "/v1/auth/totp/confirm", token.value(), &body);
        wipe_member(body, "ke3");
        wipe_member(body, "code");
        if (!reply) {
            outcome = reply.error();
        } else if (auto codes = signup::read_backup(reply.value())) {
            outcome = std::move(*codes);
        }
    }
    std::lock_guard identity(identity_mutex_);
    std::lock_guard account(account_mutex_);
    std::lock_guard held(pending_mutex_);
    if (outcome) {
        // The service has turned the factor on: its backup codes are shown whenever the account
        // that began the confirmation is the one signed in now, or nobody would ever see them.
        pending_.clear();
        if (account_id_ && *account_id_ == owner) return outcome;
        // Another account, or none, is signed in now, so the codes are erased instead of being
        // returned to it.
        for (std::string& one : outcome.value()) wipe(one);
        return Failure(failure::kExpired);
    }
    // After a failure in a changed state the slot may belong to a newer set-up, so it is left
    // untouched.
    if (generation_ != epoch || pending_.generation != state_generation)
        return Failure(failure::kExpired);
    // A mistyped code, or a reply that never came, leaves the set-up waiting for another try.
    const bool retry = !outcome && (outcome.error().code == failure::kNetwork ||
                                    outcome.error().code == failure::kInvalidCode);
    // Failures other than those two end the set-up, and the user has to begin again with the
    // password.
    if (!retry) pending_.clear();
    return outcome;
}

// Compares the facts recorded by totp_disable_at with the present state. It takes the three
// blocking locks itself, so it is called only between the locked blocks of that method.
std::optional<Failure> Client::totp_disable_check(const mfa::DisableFacts& facts) {
    std::lock_guard identity(identity_mutex_);
    std::lock_guard account(account_mutex_);
    std::lock_guard pending(pending_mutex_);
    // The deadline itself is already too late: with deadline_us at 1000, a clock of 999 passes and
    // 1000 fails. A signed-out client fails as well, since account_id_ must hold a value.
    const bool current =
        generation_ == facts.generation && account_id_ && *account_id_ == facts.account &&
        pending_.generation == facts.pending_generation && clock_.now_us() < facts.deadline_us;
    if (!current) return Failure(failure::kExpired);
    return std::nullopt;
}

// Pins the flow to the identity signed in at the moment of the call, before any wait for the
// authenticator lock.
std::optional<Failure> Client::totp_disable(std::string password, std::string code, bool backup) {
    return totp_disable_at(book_generation(), std::move(password), std::move(code), backup);
}

// Password login in two requests, start and finish, with the recorded facts checked around each.
// Any change of identity, account or slot, or a passed deadline, ends the flow as expired.
std::optional<Failure> Client::totp_disable_at(uint64_t generation, std::string password,
                                               std::string code, bool backup) {
    WipeOnExit wipe_password{password};
    WipeOnExit wipe_code{code};
    mfa::DisableFacts facts;
    facts.generation = generation;
    std::lock_guard serial(mfa_lock_);
    {
        // A sign-out or switch while this waited for the lock leaves another account's set-up
        // alone.
        std::lock_guard identity(identity_mutex_);
        if (generation_ != facts.generation) return Failure(failure::kExpired);
        std::lock_guard pending(pending_mutex_);
        pending_.clear();  // a waiting set-up is abandoned
    }
    auto token = token_at(facts.generation);
    if (!token) return token.error();
    {
        std::lock_guard identity(identity_mutex_);
        if (generation_ != facts.generation) return Failure(failure::kExpired);
        std::lock_guard account(account_mutex_);
        if (!account_id_) return Failure(failure::kUnauthorized);
        facts.account = *account_id_;
        std::lock_guard pending(pending_mutex_);
        // Recorded after the slot was cleared above, so a later change to the slot makes the flow
        // stale.
        facts.pending_generation = pending_.generation;
    }
    facts.deadline_us = clock_.now_us() + mfa::kSetupLifetimeUs;
    auto login = opaque::login_start(password);
    if (!login) return Failure(failure::kNetwork);
    if (auto stale = totp_disable_check(facts)) return stale;
    const ordered_json start = mfa::start_body(login.value->ke1);
    auto reply = api_.call("POST", "/v1/auth/totp/disable/start", token.value(), &start);
    // A stale flow answers "expired" whatever the service said.
    if (auto stale = totp_disable_check(facts)) return stale;
    if (!reply) return reply.error();
    auto started = mfa::read_started(reply.value());
    if (!started) return Failure(failure::kNetwork);
    // A wrong password gives an empty KE3; the service refuses it before it looks at the code.
    mfa::Proof proof(
        proof_bytes(opaque::login_finish(std::move(*login.value), password, started->ke2)));
    // Last use of the password. WipeOnExit still covers the returns before this point.
    wipe(password);
    if (auto stale = totp_disable_check(facts)) return stale;
    ordered_json finish = mfa::finish_body(started->pending, proof.bytes(), code, backup);
    auto done = api_.call_empty("POST", "/v1/auth/totp/disable/finish", token.value(), &finish);
    wipe_member(finish, "ke3");
    // The code sits under a different member name depending on its kind, so the name wiped has to
    // follow the same flag that built the body.
    wipe_member(finish, backup ? "backup_code" : "code");
    if (auto stale = totp_disable_check(facts)) return stale;
    if (done) return done;
    // Without a KE3 the password was wrong, so the call does not report success even if the
    // service returned no failure.
    if (proof.bytes().empty()) return Failure(failure::kInvalidCredentials);
    return std::nullopt;
}

// Proves the password in a start and finish pair like the disabling flow, then removes the stored
// recovery item and forgets the local identity. Nothing local is removed until the service has
// accepted the finish request.
std::optional<Failure> Client::delete_account(std::string password, std::string code, bool backup) {
    WipeOnExit wipe_password{password};
    WipeOnExit wipe_code{code};
    auto login = opaque::login_start(password);
    if (!login) return Failure(failure::kNetwork);
    const uint64_t generation = book_generation();
    auto token = token_at(generation);
    if (!token) return token.error();
    const ordered_json start = mfa::start_body(login.value->ke1);
    auto reply = api_.call("POST", "/v1/account/delete", token.value(), &start);
    if (!reply) return reply.error();
    auto started = mfa::read_started(reply.value());
    if (!started) return Failure(failure::kNetwork);
    mfa::Proof proof(
        proof_bytes(opaque::login_finish(std::move(*login.value), password, started->ke2)));
    wipe(password);
    // Asked for again because a round trip has passed; an error here stops the deletion before the
    // finish request goes out.
    token = token_at(generation);
    if (!token) return token.error();
    ordered_json finish = mfa::finish_body(started->pending, proof.bytes(), code, backup);
    auto done = api_.call_empty("POST", "/v1/account/delete/finish", token.value(), &finish);
    wipe_member(finish, "ke3");
    wipe_member(finish, backup ? "backup_code" : "code");
    if (done) return done;
    std::optional<Failure> settled;
    {
        std::lock_guard serial(recovery_lock_);
        // The guard stays in scope through the else branch, so the account named there belongs to
        // the generation that was deleted. If the generation has moved on, the removal is skipped,
        // since account_id() could name someone else.
        if (auto guard = book_generation_guard(generation); !guard) {
            settled = Failure(failure::kUnauthorized);
        } else if (auto account = account_id()) {
            secrets_->remove(recovery_name(account.value()));
        }
    }
    (void)forget_at(generation);
    // Returned only after forget_at has run, so a skipped removal does not stop the local sign-out
    // step.
    return settled;
}

}  // namespace account
