// The address book's routes. The service keeps the book key only wrapped (for single devices, or
// under the recovery key) and the book only sealed: it never sees either in the clear.
#include <sodium.h>

#include "account/book.h"
#include "account/crypto.h"
#include "account/recovery_pending.h"
#include "service.h"

namespace acctsvc {
namespace {

using nlohmann::json;

constexpr size_t kDeviceWrapBytes = account::crypto::kWrappedBytes;  // for one device's X25519 key
// A recovery wrap is the book key sealed once, so its length is the key plus the seal's overhead.
// recovery_put asks for exactly this size; recovery_unlock takes a device wrap instead and checks
// for kDeviceWrapBytes.
constexpr size_t kRecoveryWrapBytes = account::crypto::kSealOverhead + account::crypto::kKeyBytes;

HttpReply internal() {
    return problem_reply(500, "internal");
}

}  // namespace

// Gives none when a store read fails, which a caller must keep apart from the three states. The
// device's own copy decides first and gives "unlocked". Without one, "locked" means another device
// of the account holds a copy, and "setup" means that nobody does yet.
std::optional<std::string> Service::book_state(const std::string& account_id,
                                               const std::string& thumbprint) {
    const auto own = store_.book_copy(account_id, thumbprint);
    const auto any = store_.has_book_copies(account_id);
    if (own.failed || !any) return std::nullopt;
    if (own.value) return "unlocked";
    return *any ? "locked" : "setup";
}

// Each of the three reads must succeed before an answer is built. A failed read taken for a
// missing copy would show an active device as pending, or an account with a key as still in
// set-up.
HttpReply Service::keys_get(const Caller& caller, const json&, uint64_t) {
    const std::string& account = caller.token->account_id;
    const auto own = store_.book_copy(account, caller.thumbprint);
    const auto any = store_.has_book_copies(account);
    const auto recovery = store_.recovery_wrap(account);
    if (own.failed || !any || recovery.failed) return internal();
    account::book::Keys keys;
    // A device is active for the book when it holds the key, or while nobody does (set-up).
    keys.status = own.value || !*any ? "active" : "pending";
    // Only tells that a recovery wrap exists; the wrap itself is fetched through recovery_get.
    keys.recovery = recovery.value.has_value();
    // Empty for a device without a copy, also during set-up, when the status is still "active".
    keys.device_key = own.value;
    return json_reply(account::book::to_json(keys));
}

HttpReply Service::keys_device_put(const Caller& caller, const json& body, uint64_t) {
    const auto wrapped = account::book::read_wrapped(body);
    // The length is the one property of the wrap checked here, since the service cannot open it.
    if (!wrapped || wrapped->wrapped_key.size() != kDeviceWrapBytes)
        return problem_reply(400, "bad-request");
    const auto any = store_.has_book_copies(caller.token->account_id);
    if (!any) return internal();
    // The first copy creates the book key; later devices get theirs by approval or recovery.
    if (*any) return problem_reply(409, "conflict");
    if (!store_.put_book_copy(caller.token->account_id, caller.thumbprint, wrapped->wrapped_key))
        return internal();
    devices_changed(caller.token->account_id);  // the others now wait for approval
    return empty_reply();
}

HttpReply Service::book_get(const Caller& caller, const json&, uint64_t) {
    const auto book = store_.book(caller.token->account_id);
    if (book.failed) return internal();
    // No book yet is a normal state, not an error of the store: it is the state in which book_put
    // expects version 0.
    if (!book.value) return problem_reply(404, "not-found");
    return json_reply(
        account::book::to_json(account::book::BookBody{book.value->version, book.value->blob}));
}

// Saves a new book only if the sender worked from the version now stored. With version 4 stored, a
// body with version 4 is kept as 5; a second device still sending 4 then gets 409 with
// current_version 5, and has to take in that book before it tries again.
HttpReply Service::book_put(const Caller& caller, const json& body, uint64_t) {
    const auto sent = account::book::read_book_body(body);
    if (!sent) return problem_reply(400, "bad-request");
    const std::string& account = caller.token->account_id;
    const auto own = store_.book_copy(account, caller.thumbprint);
    if (own.failed) return internal();
    // A device without the book key cannot have sealed a book that the others could open, so it is
    // turned away before the size and version are looked at.
    if (!own.value) return problem_reply(403, "device-pending");
    if (sent->blob.size() > account::book::kMaxBlobBytes) return problem_reply(413, "too-large");
    const auto stored = store_.book(account);
    if (stored.failed) return internal();
    // An account without a book counts as version 0, so the first save must send 0 and is stored
    // as version 1.
    const int64_t current = stored.value ? stored.value->version : 0;
    if (sent->version != current) {
        return problem_reply_with(409, json{{"type", "conflict"}, {"current_version", current}});
    }
    // Adding one to INT64_MAX would overflow a signed integer, which is undefined behaviour in
    // C++.
    if (current == INT64_MAX) return problem_reply(409, "conflict");
    const int64_t next = current + 1;
    if (!store_.put_book(account, {next, sent->blob})) return internal();
    // Published only after the store has taken the book, so listeners do not hear of a version
    // that was not saved.
    book_changed(account, next);
    return json_reply(account::book::to_json(account::book::Saved{next}));
}

HttpReply Service::recovery_get(const Caller& caller, const json&, uint64_t) {
    const auto wrap = store_.recovery_wrap(caller.token->account_id);
    if (wrap.failed) return internal();
    if (!wrap.value) return problem_reply(404, "not-found");
    return json_reply(account::recovery::to_json(account::recovery::Stored{wrap.value->wrapped}));
}

// Stores the wrap together with its check value. recovery_unlock later compares a device's check
// with this one, so the two must be replaced together.
HttpReply Service::recovery_put(const Caller& caller, const json& body, uint64_t now_s) {
    const auto sent = account::book::read_recovery_body(body);
    if (!sent || sent->wrapped_key.size() != kRecoveryWrapBytes)
        return problem_reply(400, "bad-request");
    const auto own = store_.book_copy(caller.token->account_id, caller.thumbprint);
    if (own.failed) return internal();
    // Only a device that holds the book key can have made a wrap of it.
    if (!own.value) return problem_reply(403, "device-pending");
    const account::recovery::Body& b = *sent;
    if (!store_.put_recovery_wrap(caller.token->account_id,
                                  {b.wrapped_key, {b.check.begin(), b.check.end()}})) {
        return internal();
    }
    log_event(caller.token->account_id, "recovery-key-set", caller,
              device_name(caller.token->account_id, caller), now_s);
    return empty_reply();
}

// Lets a device without a copy gain one by proving the recovery check instead of waiting for
// approval. The body has the same form as in recovery_put, but wrapped_key is stored here as the
// caller's own copy, hence the device length.
HttpReply Service::recovery_unlock(const Caller& caller, const json& body, uint64_t now_s) {
    const auto sent = account::book::read_recovery_body(body);
    if (!sent || sent->wrapped_key.size() != kDeviceWrapBytes)
        return problem_reply(400, "bad-request");
    const auto wrap = store_.recovery_wrap(caller.token->account_id);
    if (wrap.failed) return internal();
    if (!wrap.value) return problem_reply(404, "not-found");
    const auto& expected = wrap.value->check;
    // sodium_memcmp reads the same number of bytes from both sides, so the sizes must be equal
    // first. Its running time does not depend on where the values differ.
    if (expected.size() != sent->check.size() ||
        sodium_memcmp(expected.data(), sent->check.data(), expected.size()) != 0) {
        return problem_reply(403, "invalid-code");
    }
    // Once this copy is stored, keys_get reports the device as active and book_put accepts its
    // saves.
    if (!store_.put_book_copy(caller.token->account_id, caller.thumbprint, sent->wrapped_key))
        return internal();
    log_event(caller.token->account_id, "device-recovered", caller,
              device_name(caller.token->account_id, caller), now_s);
    devices_changed(caller.token->account_id);
    return empty_reply();
}

}  // namespace acctsvc
