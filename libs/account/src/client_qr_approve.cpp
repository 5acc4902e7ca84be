// QR sign-in on the approving device: the scanned text checked, the service's preview checked
// against the code and this device, and the confirmation with the book key wrapped to the new
// device inside a proof only the code's secret can make.
#include <sodium.h>

#include "account/b64_field.h"
#include "account/client.h"

namespace account {
namespace {

// Takes a scanned code to a confirmed sign-in on another device in two calls. qr_inspect checks
// the text, fetches the service's preview, compares the two and stores an approval in qr_ under a
// random owner. qr_confirm_inner finds the approval by that owner, uses it once and posts the
// confirmation; a book code adds a signed proof that carries the wrapped book key. Both calls hold
// to one identity generation, so an approval is of no use after the identity changes. qr_mutex_
// covers access to qr_ but is not held during requests.
Failure invalid() {
    return Failure(failure::kInvalidCode);
}

// Both ends count: 32 and 128 both pass between(n, 32, 128), while 31 and 129 fail.
bool between(size_t n, size_t low, size_t high) {
    return n >= low && n <= high;
}

}  // namespace

Result<qr::Payload, Failure> Client::parse_qr(std::string_view text) {
    // The size is limited before the text is parsed, so an oversized code costs no parsing.
    if (text.size() > qr::kMaxPayloadBytes) return invalid();
    auto payload = qr::Payload::read(text);
    if (!payload) return invalid();
    const bool book = payload->kind == qr::kBookKind;
    // The origin must equal this client's own service address, so a code made for another service
    // is refused before a request is made. The challenge is checked here because it later becomes
    // part of the request path.
    if ((!book && payload->kind != qr::kPlainKind) || payload->origin != api_.base() ||
        !qr::challenge_like(payload->challenge) || !between(payload->scan_token.size(), 32, 128)) {
        return invalid();
    }
    // A plain code ends here; its secret, wrap key, generation and expiry are neither checked nor
    // used later.
    if (!book) return std::move(*payload);
    // Decoded only to see that it can be done; the results are dropped and qr_approval_of decodes
    // the same fields again.
    if (!qr::decode_secret(payload->secret.text) ||
        !qr::decode_recipient(payload->target_wrap_key) ||
        !between(payload->generation.size(), 24, 128) ||
        !between(payload->expires_at.size(), 20, 64)) {
        return invalid();
    }
    return std::move(*payload);
}

Result<qr::Preview, Failure> Client::qr_inspect(std::string_view text) {
    auto payload = parse_qr(text);
    if (!payload) return payload.error();
    auto epoch = identity_epoch();
    if (!epoch) return epoch.error();
    const uint64_t generation = epoch.value();
    auto token = token_at(generation);
    if (!token) return token.error();
    const bool book = payload.value().kind == qr::kBookKind;
    if (book) {
        // Only tests that a book context exists, so a client that could not confirm a book code
        // fails before it sends the scan token.
        auto context = book_context_at(generation);
        if (!context) return context.error();
    }
    const std::string_view scope = book ? qr::kBookScope : qr::kPlainScope;
    const nlohmann::ordered_json body = {{"scan_token", payload.value().scan_token},
                                         {"scope", scope}};
    auto sent = api_.send("POST", "/v1/auth/qr/" + payload.value().challenge + "/inspect",
                          token.value(), &body);
    if (!sent) return sent.error();
    auto preview = qr::Preview::read(sent.value().body);
    if (!preview) return Failure(failure::kNetwork);
    // The identity may have changed while the request ran; the preview then belongs to the old one
    // and is dropped.
    auto again = identity_epoch();
    if (!again || again.value() != generation) return Failure(failure::kUnauthorized);
    {
        std::lock_guard lock(account_mutex_);
        // The preview must name the account signed in here, or the user would approve a sign-in to
        // a different one.
        if (!account_id_ || *account_id_ != preview->account_id)
            return Failure(failure::kUnauthorized);
    }
    if (preview->scope != scope) return Failure(failure::kUnauthorized);
    auto approval = qr_approval_of(payload.value(), *preview, generation);
    if (!approval) return approval.error();
    // The caller receives the owner with the preview and must hand it back to confirm, where it
    // selects the stored approval.
    preview->owner = approval.value().owner;
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    std::lock_guard lock(qr_mutex_);
    // Replaces an approval not yet confirmed: after two inspections, only the second owner still
    // works.
    qr_.approval = std::move(approval).value();
    return std::move(*preview);
}

// Two generations meet here: the parameter is this client's identity counter, while
// payload.generation is text that names the sign-in attempt.
Result<qr::Approval, Failure> Client::qr_approval_of(const qr::Payload& payload,
                                                     const qr::Preview& preview,
                                                     uint64_t generation) {
    qr::Approval approval;
    approval.owner = qr::random();
    approval.challenge = payload.challenge;
    approval.scan_token = payload.scan_token;
    approval.preview = preview.preview;
    approval.identity_generation = generation;
    if (payload.kind != qr::kBookKind) return approval;
    auto recipient = qr::decode_recipient(payload.target_wrap_key);
    if (!recipient) return recipient.error();
    // Code and preview must agree on attempt, expiry and scan token, and the approver key must be
    // this client's own. Otherwise the proof would vouch for a different sign-in or device.
    if (preview.generation != payload.generation || preview.expires_at != payload.expires_at ||
        qr_book::hash(payload.scan_token) != preview.scan_hash || preview.target_jkt.empty() ||
        preview.approver_session.empty() || preview.approver_device.empty() ||
        api_.keys().thumbprint() != preview.approver_jkt) {
        return Failure(failure::kDamaged);
    }
    auto secret = qr::decode_secret(payload.secret.text);
    if (!secret) return secret.error();
    // Still incomplete when stored: qr_signed_proof adds the book version, wrapped key and
    // signature at confirm time, from the book key held then.
    qr_book::Proof proof;
    proof.scope = qr_book::kScope;
    proof.account_id = preview.account_id;
    proof.approver_session = preview.approver_session;
    proof.approver_device = preview.approver_device;
    proof.approver_jkt = preview.approver_jkt;
    proof.target_jkt = preview.target_jkt;
    proof.target_wrap_key.assign(recipient.value().begin(), recipient.value().end());
    proof.generation = preview.generation;
    proof.expires_at = preview.expires_at;
    proof.scan_hash = preview.scan_hash;
    proof.preview_hash = qr_book::hash(preview.preview);
    approval.book = qr::ApprovalBook{std::move(proof), secret.value(), recipient.value()};
    return approval;
}

std::optional<Failure> Client::qr_confirm_inner(const std::string& owner) {
    std::optional<qr::Approval> kept;
    {
        std::lock_guard lock(qr_mutex_);
        // Copied so that the lock can be released before the requests. A wrong owner leaves the
        // stored approval alone.
        if (qr_.approval && qr_.approval->owner == owner) kept = *qr_.approval;
    }
    if (!kept) return qr::expired();
    // An approval serves one confirm attempt, whatever its outcome.
    struct Forget {
        Client& client;
        const std::string& owner;
        // Runs on the early returns too. It matches by owner, so a newer approval stored in the
        // meantime survives.
        ~Forget() { client.qr_forget_preview(owner); }
    } forget{*this, owner};
    const uint64_t generation = kept->identity_generation;
    auto token = token_at(generation);
    if (!token) return token.error();
    auto epoch = identity_epoch();
    if (!epoch || epoch.value() != generation) return Failure(failure::kUnauthorized);
    nlohmann::ordered_json body;
    body["scan_token"] = kept->scan_token;
    body["preview"] = kept->preview;
    // A plain code sends an explicit null; the key is present in both cases.
    body["book"] = nullptr;
    if (kept->book) {
        auto proof = qr_signed_proof(*kept);
        if (!proof) return proof.error();
        body["book"] = proof.value().to_json();
    }
    auto sent = api_.call_empty("POST", "/v1/auth/qr/" + kept->challenge + "/confirm",
                                token.value(), &body);
    qr_forget_preview(owner);
    // Despite its name, sent is set when the call failed and empty on success.
    if (sent) return sent;
    // The service has accepted by now, yet the caller still gets unauthorized if the identity
    // changed during the request.
    auto after = identity_epoch();
    if (!after || after.value() != generation) return Failure(failure::kUnauthorized);
    return std::nullopt;
}

// approval.book must be set, as the caller has checked. The work is done on a copy, so the
// approval passed in stays as it was.
Result<qr_book::Proof, Failure> Client::qr_signed_proof(const qr::Approval& approval) {
    qr::ApprovalBook book = *approval.book;
    auto context = book_context_at(approval.identity_generation);
    if (!context) return context.error();
    if (context.value().account != book.proof.account_id) return Failure(failure::kUnauthorized);
    {
        // The key check and the version lookup run under one guard, so the version goes with the
        // account named in the proof.
        auto guard = book_generation_guard(approval.identity_generation);
        if (!guard) return guard.error();
        if (auto refused = trust_book_key(book.proof.account_id, context.value().key, std::nullopt))
            return *refused;
        auto version = seen(book.proof.account_id);
        if (!version) return version.error();
        book.proof.book_version = version.value();
    }
    auto wrapped = crypto::wrap_for(context.value().key, book.recipient);
    if (!wrapped) return Failure(failure::kDamaged);
    book.proof.wrapped_key = std::move(wrapped).value();
    // Signing comes last, once version and wrapped key are filled in. Origin and challenge must
    // match what the new device passes to verify.
    book.proof.sign(book.secret.bytes(), api_.base(), approval.challenge);
    return book.proof;
}

void Client::qr_forget_preview(const std::string& owner) {
    std::lock_guard lock(qr_mutex_);
    if (qr_.approval && qr_.approval->owner == owner) qr_.approval.reset();
}

}  // namespace account
