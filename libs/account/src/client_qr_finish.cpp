// QR sign-in finish on the new device: the service's tokens, the approver's book proof checked
// and the book opened with the key it hands over, then the new identity kept.
#include <sodium.h>

#include "account/book.h"
#include "account/client.h"
#include "account/strict_json.h"

namespace account {
namespace {

// Completes a QR sign-in on the new device. qr_finish works from a copy of the stored target;
// qr_finish_flow then fetches the tokens, has qr_validate_book check the approver's proof and the
// book, and lets qr_commit keep the identity. A failure after the tokens have been read logs the
// new session out again. The deadline is tested at the start and once more under the locks in
// qr_commit, because the requests in between take time.
Failure damaged() {
    return Failure(failure::kDamaged);
}

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // Sizes are compared first because std::equal reads as many bytes from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

Result<Me, Failure> Client::qr_finish(const std::string& request) {
    // One finish at a time: a second call waits, then judges the target as the first call left it.
    std::lock_guard finishing(qr_finish_lock_);
    auto copy = qr_target(request);
    if (!copy) return copy.error();
    const qr::Target& target = copy.value();
    // The copy may be outdated, so its attempt and generation are compared with the current state.
    // Reaching the deadline exactly counts as expired.
    if (!qr_target_current(request, target.attempt, target.identity_generation) ||
        clock_.now_us() >= target.deadline_us) {
        qr_cancel_owned(target, std::nullopt);
        return qr::expired();
    }
    auto me = qr_finish_flow(target);
    if (!me) qr_cancel_owned(target, std::nullopt);
    return me;
}

Result<Me, Failure> Client::qr_finish_flow(const qr::Target& target) {
    const nlohmann::json body = {{"generation", target.attempt}};
    auto reply =
        api_.call("POST", "/v1/auth/qr/" + *target.challenge + "/finish", std::nullopt, &body);
    if (!reply) return reply.error();
    auto tokens = read_tokens(reply.value());
    if (!tokens) return Failure(failure::kNetwork);
    auto binding = qr_validate_book(target, *tokens);
    std::optional<Failure> failed;
    if (!binding) failed = binding.error();
    // Only a starting value: either qr_commit replaces it, or failed is set and returned instead.
    Result<Me, Failure> me = Failure(failure::kNetwork);
    // Copied before tokens is moved into qr_commit, as the logout below needs it.
    const std::string access = tokens->access_token;
    if (!failed) {
        me = qr_commit(target, std::move(*tokens), binding.value());
        if (!me) failed = me.error();
    }
    // A refused finish must not leave the new session (nor a device holding a key copy) live.
    if (failed) (void)api_.call_empty("POST", "/v1/auth/logout", access);
    if (failed) return *failed;
    return me;
}

Result<std::optional<BookBinding>, Failure> Client::qr_validate_book(const qr::Target& target,
                                                                     const Tokens& tokens) {
    // Without a secret this is a plain sign-in, and a proof in the reply is then an error. The
    // empty binding makes the commit clear the book key.
    if (!target.secret) {
        if (tokens.qr_book) return damaged();
        return std::optional<BookBinding>();
    }
    if (!tokens.qr_book) return damaged();
    auto proof = qr_book::Proof::from_json(*tokens.qr_book);
    if (!proof || !proof->verify(target.secret->bytes(), api_.base(), *target.challenge))
        return damaged();
    const auto own_wrap = api_.keys().wrap_public();
    // A valid proof is not enough: it must also name this account, this device's keys and this
    // attempt, so one from another sign-in is refused.
    if (proof->account_id != tokens.me.id || proof->target_jkt != api_.keys().thumbprint() ||
        !same_bytes(proof->target_wrap_key, own_wrap) || proof->generation != target.attempt ||
        proof->expires_at != target.expires_at || proof->scan_hash != target.scan_hash) {
        return damaged();
    }
    auto key = api_.keys().unwrap(proof->wrapped_key);
    if (!key) return damaged();
    auto seen_version = seen(tokens.me.id);
    if (!seen_version) return seen_version.error();
    // Takes the higher of the version seen here and the one in the proof. With 4 seen and 6 in the
    // proof the floor is 6, so a stored book at version 5 is refused as too old.
    const int64_t floor = std::max(seen_version.value(), proof->book_version);
    auto fetched = api_.call("GET", "/v1/address-book", tokens.access_token);
    if (!fetched) {
        // A missing book is accepted only if neither side knows of one; with a floor above 0 the
        // not-found failure is returned.
        if (fetched.error().code == failure::kNotFound && floor == 0)
            return std::optional<BookBinding>(BookBinding{key.value(), 0});
        return fetched.error();
    }
    auto stored = book::read_book_body(fetched.value());
    if (!stored) return Failure(failure::kNetwork);
    if (stored->version < floor) return damaged();
    // Opening the book shows that the key handed over fits it. The content is only tested as JSON
    // and then wiped, before the outcome of that test is acted on.
    auto plain = crypto::open_book(key.value(), tokens.me.id,
                                   static_cast<uint64_t>(stored->version), stored->blob);
    if (!plain) return damaged();
    const bool json = json_text::parse_strict(
                          std::string_view(reinterpret_cast<const char*>(plain.value().data()),
                                           plain.value().size()))
                          .has_value();
    sodium_memzero(plain.value().data(), plain.value().size());
    if (!json) return damaged();
    return std::optional<BookBinding>(BookBinding{key.value(), stored->version});
}

Result<Me, Failure> Client::qr_commit(const qr::Target& target, Tokens tokens,
                                      const std::optional<BookBinding>& binding) {
    // Takes the identity lock before the QR lock, as keep_at does. Holding both keeps the target
    // from being changed between the check and the commit.
    std::lock_guard identity(identity_mutex_);
    std::lock_guard lock(qr_mutex_);
    auto& stored = qr_.target;
    if (!stored || stored->request != target.request || stored->attempt != target.attempt ||
        stored->finished || clock_.now_us() >= stored->deadline_us) {
        return qr::expired();
    }
    // Called directly because keep_at would lock qr_mutex_ again and clear the target that is
    // marked finished below.
    auto me = keep_identity_locked(target.identity_generation, generation_, std::move(tokens),
                                   binding ? &*binding : nullptr);
    if (!me) return me.error();
    // Set only after the identity is kept, so a refused commit does not leave the target marked as
    // finished.
    stored->finished = true;
    stored->secret.reset();
    target.done->store(true);
    return me;
}

}  // namespace account
