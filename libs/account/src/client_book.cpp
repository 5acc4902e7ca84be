// The address book on this device: owner handles, the book's status, its set-up, load and save,
// the versions seen, and requests bound to the identity generation.
#include <sodium.h>

#include <cinttypes>
#include <cstdio>

#include "account/b64_field.h"
#include "account/client.h"
#include "account/device_keys.h"
#include "digest.h"

namespace account {
namespace {

// Sixteen hex digits and the terminator fill the 17 bytes. Generation 26 ends the handle in
// "-000000000000001a", so the handle changes with each sign-out.
std::string owner_of(const std::string& instance_id, uint64_t generation) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, generation);
    return instance_id + "-" + digits;
}

// The reply record of a successful call, or "network".
template <typename T, typename Read>
Result<T, Failure> read_reply(const Result<nlohmann::json, Failure>& reply, Read read) {
    // A failed call keeps its own code, which lets book_load_at tell a book not found from other
    // failures.
    if (!reply) return reply.error();
    auto record = read(reply.value());
    if (!record) return Failure(failure::kNetwork);
    return std::move(*record);
}

}  // namespace

std::string Client::book_owner() {
    std::lock_guard lock(identity_mutex_);
    return owner_of(instance_id_, generation_);
}

// The handle is compared and the generation returned under one lock, so the number belongs to the
// handle that matched. A handle from before a sign-out, or from another client instance, is
// unauthorized.
Result<uint64_t, Failure> Client::book_owner_generation(std::string_view owner) {
    std::lock_guard lock(identity_mutex_);
    if (owner != owner_of(instance_id_, generation_)) return Failure(failure::kUnauthorized);
    return generation_;
}

std::optional<Failure> Client::check_book_owner(std::string_view owner) {
    auto generation = book_owner_generation(owner);
    if (!generation) return generation.error();
    return std::nullopt;
}

// Returns a copy, so the caller can go on using the key after clear_book_key. With no key held the
// device counts as pending.
Result<crypto::Key, Failure> Client::book_key() {
    std::lock_guard lock(book_key_mutex_);
    if (!book_key_) return Failure(failure::kDevicePending);
    return *book_key_;
}

// Key and account are read under one guard, so the context does not mix two sign-ins.
Result<book::Context, Failure> Client::book_context_at(uint64_t generation) {
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    auto key = book_key();
    if (!key) return key.error();
    auto account = account_id();
    if (!account) return account.error();
    return book::Context{std::move(key).value(), std::move(account).value(), generation};
}

// Asks the service for this device's key record and settles on locked, setup or unlocked. It also
// changes state: the locked path drops the held book key, and the unlocked path stores the one it
// unwrapped.
Result<book::Status, Failure> Client::book_status_at(uint64_t generation) {
    auto token = token_at(generation);
    if (!token) return token.error();
    auto keys =
        read_reply<book::Keys>(api_.call("GET", "/v1/keys", token.value()), book::read_keys);
    if (!keys) return keys.error();
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    const book::Keys& k = keys.value();
    // A device that is not active must not go on using a key from earlier, so the key is cleared
    // before locked is reported with the code for this device.
    if (k.status != "active") {
        clear_book_key();
        return book::Status{book::Status::State::locked,
                            device::device_code(api_.keys().wrap_public()), k.recovery};
    }
    auto account = account_id();
    if (!account) return account.error();
    if (!k.device_key) {
        // A device that trusted a book of this account, yet the service holds no copy for it.
        auto trusted = trusted_book_floor(account.value());
        if (!trusted) return trusted.error();
        if (trusted.value()) return Failure(failure::kDamaged);
        return book::Status{book::Status::State::setup, {}, false};
    }
    auto key = api_.keys().unwrap(*k.device_key);
    if (!key) return book::damaged(key.error());
    // The key has to pass the trust check before it is held, so a refused key does not become
    // usable. No book version is known yet, hence nullopt.
    if (auto refused = trust_book_key(account.value(), key.value(), std::nullopt)) return *refused;
    set_book_key(key.value());
    return book::Status{book::Status::State::unlocked, {}, k.recovery};
}

// Starts from a fresh status and goes on only in the setup state, so an existing book's key is not
// replaced by a new one.
std::optional<Failure> Client::book_setup_at(uint64_t generation) {
    auto status = book_status_at(generation);
    if (!status) return status.error();
    if (status.value().state != book::Status::State::setup) return Failure(failure::kConflict);
    // The new key stays in this local until the service has accepted its wrapped form; a failed
    // request leaves the client without a book key, and set-up can be run again.
    const crypto::Key key = crypto::new_key();
    auto wrapped = crypto::wrap_for(key, api_.keys().wrap_public());
    if (!wrapped) return failure::internal();  // the own wrap key is never of small order
    auto token = token_at(generation);
    if (!token) return token.error();
    const nlohmann::json body = book::to_json(book::Wrapped{std::move(wrapped).value()});
    if (auto failed = api_.call_empty("PUT", "/v1/keys/device", token.value(), &body))
        return *failed;
    return adopt_book_key(generation, key);
}

// The guard is taken afresh because the upload took time: after a sign-out in between, the key
// must not be given to the next account.
std::optional<Failure> Client::adopt_book_key(uint64_t generation, const crypto::Key& key) {
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    auto account = account_id();
    if (!account) return account.error();
    if (auto refused = trust_book_key(account.value(), key, std::nullopt)) return *refused;
    set_book_key(key);
    return std::nullopt;
}

// Fetches, opens and parses the book, and compares its version with the highest one this device
// has seen for the account.
Result<book::Loaded, Failure> Client::book_load_at(uint64_t generation) {
    auto context = book_context_at(generation);
    if (!context) return context.error();
    const book::Context& c = context.value();
    auto token = token_at(generation);
    if (!token) return token.error();
    auto body = read_reply<book::BookBody>(api_.call("GET", "/v1/address-book", token.value()),
                                           book::read_book_body);
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    // A book not found is let through for now, as its meaning depends on the floor read next.
    if (!body && body.error().code != failure::kNotFound) return body.error();
    auto floor = seen(c.account);
    if (!floor) return floor.error();
    if (!body) {
        // Never saved is an empty book; a book this device has seen cannot vanish.
        if (floor.value() > 0) return Failure(failure::kDamaged);
        return book::Loaded{0, nullptr};
    }
    const book::BookBody& b = body.value();
    // With a floor of 7, version 6 is refused while 7 itself is accepted, so loading an unchanged
    // book again works.
    if (b.version < floor.value())
        return Failure(failure::kDamaged);  // never back to an older book
    // Account and version are the same inputs book_save_at seals with; there the version is
    // expected + 1, the number the stored book then carries.
    auto plain = crypto::open_book(c.key, c.account, static_cast<uint64_t>(b.version), b.blob);
    if (!plain) return book::damaged(plain.error());
    auto document = json_text::parse_strict(std::string_view(
        reinterpret_cast<const char*>(plain.value().data()), plain.value().size()));
    // The plain bytes are zeroed after parsing but before the result is tested, so a document that
    // fails to parse is wiped too.
    sodium_memzero(plain.value().data(), plain.value().size());
    if (!document) return Failure(failure::kDamaged);
    // The floor rises only once the book has opened and parsed, so a damaged reply with a high
    // version cannot lock out the real book.
    if (auto failed = remember(c.account, b.version)) return *failed;
    return book::Loaded{b.version, std::move(*document)};
}

// expected is the version the edit was based on. With 4, the body says version 4, the blob is
// sealed as 5, and the reply must say 5. Returns the new version, to be given as expected for the
// next save.
Result<int64_t, Failure> Client::book_save_at(uint64_t generation, int64_t expected,
                                              const nlohmann::json& book) {
    // The next version must exist, and a version is never negative.
    if (expected < 0 || expected == INT64_MAX) return Failure(failure::kBadRequest);
    auto context = book_context_at(generation);
    if (!context) return context.error();
    const book::Context& c = context.value();
    auto token = token_at(generation);
    if (!token) return token.error();
    std::string plain;
    try {
        // The strict handler throws on text that is not UTF-8, so such a book is refused here
        // instead of being saved with altered names.
        plain = book.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return failure::internal();
    }
    book::BookBody body{expected,
                        crypto::seal_book(c.key, c.account, static_cast<uint64_t>(expected) + 1,
                                          detail::text_bytes(plain))};
    // The sealed blob is ready by now, so the plain text can be wiped before the request.
    sodium_memzero(plain.data(), plain.size());
    const nlohmann::json sent = book::to_json(body);
    auto saved = read_reply<book::Saved>(api_.call("PUT", "/v1/address-book", token.value(), &sent),
                                         book::read_saved);
    if (!saved) return saved.error();
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    if (saved.value().version != expected + 1) return Failure(failure::kDamaged);
    // The service has already accepted the book here, so a failure from this step does not mean
    // that nothing was saved.
    if (auto failed = remember(c.account, saved.value().version)) return *failed;
    return saved.value().version;
}

// The higher of two local records wins: 3 and 5 give 5, and a missing trust record counts as 0. If
// either cannot be read the call fails, as a guessed 0 would let an older book through.
Result<int64_t, Failure> Client::seen(const std::string& account) {
    auto floor = legacy_book_floor(account);
    if (!floor) return floor.error();
    auto trusted = read_trust(account);
    if (!trusted) return trusted.error();
    return std::max(floor.value(), trusted.value() ? trusted.value()->version : 0);
}

// Needs the book key to be held, because the version is recorded together with that key. The
// second record is text such as "id:5", so a version stays tied to its account.
std::optional<Failure> Client::remember(const std::string& account, int64_t version) {
    auto key = book_key();
    if (!key) return key.error();
    if (auto refused = trust_book_key(account, key.value(), version)) return *refused;
    if (!secrets_->set(kBookVersionItem, account + ":" + std::to_string(version)).ok()) {
        return Failure(failure::kNetwork);
    }
    return std::nullopt;
}

// Binds the request to the generation current at this moment; a caller that began earlier should
// pass its own to authed_send_at.
Client::Authed Client::authed_send(std::string_view method, std::string_view path, Body body) {
    return authed_send_at(book_generation(), method, path, body);
}

Client::Authed Client::authed_send_at(uint64_t generation, std::string_view method,
                                      std::string_view path, Body body) {
    // When token_failure is set nothing was sent, so callers must look at it before sent. The
    // generation travels along so that they can run the guard on the reply.
    Authed out;
    out.generation = generation;
    auto token = token_at(out.generation);
    if (!token) {
        out.token_failure = token.error();
        return out;
    }
    out.sent = api_.send(method, path, token.value(), body);
    return out;
}

std::optional<Failure> Client::authed_empty(std::string_view method, std::string_view path,
                                            Body body) {
    return authed_empty_at(book_generation(), method, path, body);
}

std::optional<Failure> Client::authed_empty_at(uint64_t generation, std::string_view method,
                                               std::string_view path, Body body) {
    Authed request = authed_send_at(generation, method, path, body);
    if (request.token_failure) return *request.token_failure;
    // The order matters: the guard comes before the reply, so a request overtaken by a sign-out is
    // not reported as a success or as its own failure.
    auto guard = book_generation_guard(request.generation);
    if (!guard) return guard.error();
    if (!request.sent) return request.sent.error();
    return std::nullopt;
}

}  // namespace account
