// QR sign-in on the new device: start, status and cancel of its one request, and the lookups
// every step makes. The QR state lock is never held across a request, and is only ever taken
// inside the identity lock, never around it.
#include "account/b64_field.h"
#include "account/client.h"
#include "account/qr_book.h"

namespace account {
namespace {

// Keeps one sign-in request in qr_.target and takes it from a fresh record, through the service's
// challenge, to the payload shown on screen. Because qr_mutex_ is dropped around requests,
// qr_start and qr_status work on copies and afterwards check that the stored target is still the
// one they began with. qr_status has nothing to ask about until qr_start has stored a challenge. A
// step that finds its target gone or replaced answers qr::expired() and leaves the newer target
// alone.
constexpr size_t kMinRequestBytes = 16;
constexpr size_t kMaxRequestBytes = 128;

// Leaves out the challenge, which qr_start stores only after taking its copy. If one request id is
// started twice, the attempts differ, so a late cancel from the first run does not match the
// second.
bool same_target(const qr::Target& stored, const qr::Target& copy) {
    return stored.request == copy.request && stored.attempt == copy.attempt &&
           stored.identity_generation == copy.identity_generation;
}

}  // namespace

// Hands out a copy, so the caller can go on without the lock. A target without a challenge is
// refused here, which is what lets qr_status dereference the challenge unchecked.
Result<qr::Target, Failure> Client::qr_target(const std::string& request) {
    std::lock_guard lock(qr_mutex_);
    const auto& target = qr_.target;
    if (!target || target->request != request || target->finished || !target->challenge)
        return qr::expired();
    return *target;
}

bool Client::qr_target_current(const std::string& request, const std::string& attempt,
                               uint64_t generation) {
    // Read before qr_mutex_ is taken, to keep the lock order. An epoch that cannot be read counts
    // as not current. The answer can be outdated once the lock is released, so qr_status asks both
    // before and after its request.
    auto epoch = identity_epoch();
    if (!epoch || epoch.value() != generation) return false;
    std::lock_guard lock(qr_mutex_);
    const auto& target = qr_.target;
    return target && target->request == request && target->attempt == attempt &&
           target->identity_generation == generation;
}

void Client::qr_cancel_owned(const qr::Target& target,
                             const std::optional<std::string>& challenge) {
    {
        std::lock_guard identity(identity_mutex_);
        // Once the shared done flag is set, neither the stored target nor the service's challenge
        // is touched. The flag is read under the identity lock, and both locks are released before
        // the DELETE below.
        if (target.done->load()) return;
        std::lock_guard lock(qr_mutex_);
        if (qr_.target && same_target(*qr_.target, target)) qr_.target.reset();
    }
    // An explicit challenge wins, for a caller whose copy predates the service's answer. With
    // neither present, nothing is sent.
    const std::optional<std::string>& withdraw = challenge ? challenge : target.challenge;
    if (withdraw) qr_cancel_remote(*withdraw);
}

void Client::qr_cancel_remote(const std::string& challenge) {
    (void)api_.call_empty("DELETE", "/v1/auth/qr/" + challenge, std::nullopt);  // outcome ignored
}

Result<qr::Capabilities, Failure> Client::qr_capabilities() {
    auto reply = api_.send("GET", "/v1/auth/qr/capabilities", std::nullopt);
    if (!reply) return reply.error();
    auto read = qr::Capabilities::read(reply.value().body);
    if (!read) return Failure(failure::kNetwork);
    return *read;
}

Result<qr::Display, Failure> Client::qr_start(const std::string& request) {
    // Both bounds are inclusive: 16 and 128 bytes pass, 15 and 129 are refused before any state
    // changes.
    if (request.size() < kMinRequestBytes || request.size() > kMaxRequestBytes)
        return Failure(failure::kBadRequest);
    auto epoch = identity_epoch();
    if (!epoch) return epoch.error();
    const uint64_t generation = epoch.value();
    qr::Target fresh;
    fresh.request = request;
    fresh.attempt = qr::random();
    // The lifetime runs from here, so time spent on the requests below counts against it.
    fresh.deadline_us = clock_.now_us() + qr::kLifetimeUs;
    fresh.identity_generation = generation;
    fresh.secret = crypto::new_key();
    const qr::Target mine = fresh;  // the copy the owned cancels go by (shares the done flag)
    std::optional<qr::Target> replaced;
    {
        // Checks the generation and swaps the target in one guarded block. The old target is moved
        // out, so that its challenge can be withdrawn after the locks are gone.
        auto guard = book_generation_guard(generation);
        if (!guard) return guard.error();
        std::lock_guard lock(qr_mutex_);
        replaced = std::move(qr_.target);
        qr_.target = std::move(fresh);
    }
    if (replaced && !replaced->finished && replaced->challenge)
        qr_cancel_remote(*replaced->challenge);
    replaced.reset();
    if (!qr_target_current(request, mine.attempt, generation)) return qr::expired();

    auto offered = qr_capabilities();
    if (!offered) {
        // The copy has no challenge at this point, so this only clears the local target and sends
        // no DELETE.
        qr_cancel_owned(mine, std::nullopt);
        return offered.error();
    }
    const bool book = offered.value().book_binding_v1;
    {
        auto guard = book_generation_guard(generation);
        if (!guard) return guard.error();
        std::lock_guard lock(qr_mutex_);
        if (!qr_.target || qr_.target->request != request || qr_.target->attempt != mine.attempt)
            return qr::expired();
        // Without book binding the payload must carry no secret; the later read of the stored
        // target then finds none to encode.
        if (!book) qr_.target->secret.reset();
    }
    nlohmann::ordered_json body;
    body["device"] = device();
    body["generation"] = mine.attempt;
    auto sent = api_.send("POST", "/v1/auth/qr", std::nullopt, &body);
    std::optional<qr::Started> started;
    if (sent) started = qr::Started::read(sent.value().body);
    if (!started) {
        qr_cancel_owned(mine, std::nullopt);
        return sent ? Failure(failure::kNetwork) : sent.error();
    }
    bool accepted = false;
    {
        auto now_epoch = identity_epoch();
        std::lock_guard lock(qr_mutex_);
        auto& target = qr_.target;
        // The answer is accepted only if the identity, the target and the deadline all held during
        // the request. Otherwise the service has a challenge that nothing here refers to, and it
        // is withdrawn below.
        if (now_epoch && now_epoch.value() == generation && target && same_target(*target, mine) &&
            clock_.now_us() < target->deadline_us) {
            target->challenge = started->challenge;
            target->expires_at = started->expires_at;
            target->scan_hash = qr_book::hash(started->scan_token);
            accepted = true;
        }
    }
    if (!accepted) {
        // The challenge is passed explicitly because the copy was taken before it existed.
        qr_cancel_owned(mine, started->challenge);
        return qr::expired();
    }
    qr::Payload payload;
    uint64_t deadline = 0;
    {
        std::lock_guard lock(qr_mutex_);
        if (!qr_.target || !same_target(*qr_.target, mine)) return qr::expired();
        deadline = qr_.target->deadline_us;
        if (qr_.target->secret) payload.secret.text = crypto::hex(qr_.target->secret->bytes());
    }
    auto safe = qr::display_deadline_ms(deadline, clock_.now_us(), clock_.wall_us());
    if (!safe) {
        qr_cancel_owned(mine, started->challenge);
        return safe.error();
    }
    payload.kind = book ? qr::kBookKind : qr::kPlainKind;
    payload.origin = api_.base();
    payload.challenge = started->challenge;
    payload.scan_token = started->scan_token;
    if (book) {
        payload.target_wrap_key = api::b64(api_.keys().wrap_public());
        payload.generation = mine.attempt;
        payload.expires_at = started->expires_at;
    }
    qr::SecretText text(payload.text());
    return qr::Display{request, text.text, started->expires_at, safe.value()};
}

Result<qr::Status, Failure> Client::qr_status(const std::string& request) {
    auto copy = qr_target(request);
    if (!copy) return copy.error();
    const qr::Target& target = copy.value();
    if (!qr_target_current(request, target.attempt, target.identity_generation))
        return qr::expired();
    auto sent = api_.send("GET", "/v1/auth/qr/" + *target.challenge, std::nullopt);
    std::optional<qr::Status> status;
    if (sent) status = qr::Status::read(sent.value().body);
    if (!status) {
        qr_cancel_owned(target, std::nullopt);
        return sent ? Failure(failure::kNetwork) : sent.error();
    }
    if (!qr_target_current(request, target.attempt, target.identity_generation))
        return qr::expired();
    // The final state is still returned to the caller; a later qr_status for this request then
    // gets qr::expired().
    if (status->state == "expired" || status->state == "cancelled")
        qr_cancel_owned(target, std::nullopt);
    return *status;
}

void Client::qr_cancel_with(const std::string& request) {
    std::optional<qr::Target> taken;
    {
        std::lock_guard lock(qr_mutex_);
        if (qr_.target && qr_.target->request == request) {
            taken = std::move(qr_.target);
            qr_.target.reset();
        }
    }
    if (!taken) return;
    // The flag is shared with the copies, so it also shows a completion made through one of them.
    // The generation passed is one past the target's own: a target taken at 7 forgets at 8.
    if (taken->done->load()) (void)forget_at(taken->identity_generation + 1);
    if (taken->challenge) qr_cancel_remote(*taken->challenge);
}

}  // namespace account
