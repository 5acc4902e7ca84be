// The client's token store: keeping, reading and forgetting tokens, and the account checks.
#include "account/client.h"

#include <sodium.h>
#include <unistd.h>

#include "account/b64_field.h"
#include "base/hex.h"

namespace account {
namespace {

// The access token counts as expired this long before the end of the lifetime the service gave.
constexpr uint64_t kExpiryMarginS = 30;

// The buffer is zeroed and gethostname is told one byte less, so the text is terminated even if
// the name was cut. A failure gives an empty name.
std::string host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return std::string(buf);
}

std::string valid_utf8(const std::string& text) {
    // Bad bytes become U+FFFD through the JSON writer's replacement, and back.
    return nlohmann::json::parse(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .get<std::string>();
}

}  // namespace

// A ticket lock: callers enter in the order they took their numbers. mutex_ guards just the
// counters and is released on return; the lock itself is held by serving_ standing at the caller's
// ticket until unlock moves it on.
void FifoLock::lock() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoLock::unlock() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    // Only the thread holding the next ticket can go on, so all are woken: notify_one might wake
    // another waiter, which would go back to sleep and leave the lock idle.
    turn_.notify_all();
}

Client::Client(std::string_view base, DeviceKeys keys, std::string_view version, ApiOptions options,
               std::unique_ptr<Secrets> secrets, std::string instance_id, const base::Clock& clock)
    : api_(base, std::move(keys), version, std::move(options)), instance_id_(std::move(instance_id)), secrets_(std::move(secrets)), clock_(clock), version_(version) {}

Result<std::unique_ptr<Client>, std::string> Client::make(std::string_view base, std::unique_ptr<Secrets> secrets,
                                                          std::string_view version, const base::Clock& clock,
                                                          ApiOptions options) {
    // The keys are read through the store before its ownership moves into the client below.
    auto keys = DeviceKeys::load_or_create(*secrets);
    if (!keys) return keys.error();
    std::array<uint8_t, 16> id;
    // The 16 random bytes, as hex, become the first part of this client's owner handles, so a
    // handle from another instance does not match.
    randombytes_buf(id.data(), id.size());
    return std::unique_ptr<Client>(new Client(base, std::move(keys).value(), version, std::move(options),
                                              std::move(secrets), base::to_hex(id), clock));
}

Result<Me, Failure> Client::keep_tokens(Tokens tokens) {
    {
        std::lock_guard lock(temporary_mutex_);
        if (temporary_) return Failure(failure::kBusy);
    }
    // The store is written before anything in memory changes, so a failure here leaves the held
    // access token and account as they were.
    if (auto failed = store_refresh(tokens.me.id, tokens.refresh_token)) return *failed;
    const uint64_t lifetime = std::min(tokens.expires_in, kMaxLifetimeS);
    // A lifetime of 30 or less gives 0, so the token counts as expired at once and the unsigned
    // subtraction cannot wrap; 90, if the cap allows it, gives 60.
    const uint64_t usable_s = lifetime > kExpiryMarginS ? lifetime - kExpiryMarginS : 0;
    {
        std::lock_guard lock(token_mutex_);
        access_.emplace(std::move(tokens.access_token), clock_.now_us() + usable_s * 1'000'000);
    }
    set_account(tokens.me.id);
    return std::move(tokens.me);
}

std::optional<Failure> Client::store_refresh(const std::string& owner, const std::string& token) {
    // Both items are read first, so that a failed write can put back what was there: a new
    // owner beside the old token would make every refresh "damaged" until a sign-out.
    const SecretRead old_owner = secrets_->get_checked(kRefreshOwnerItem);
    const SecretRead old_token = secrets_->get_checked(kRefreshTokenItem);
    // An absent item is a usable answer, as on a first sign-in. A failed read is not, because
    // there would be nothing certain to put back.
    if (old_owner.state() == SecretRead::State::failed ||
        old_token.state() == SecretRead::State::failed) {
        return Failure(failure::kNetwork);
    }
    if (secrets_->set(kRefreshOwnerItem, owner).ok() && secrets_->set(kRefreshTokenItem, token).ok())
        return std::nullopt;
    // Restoring an item that was absent means removing it, not writing an empty value.
    const auto put_back = [this](std::string_view name, const SecretRead& old) {
        if (old.state() == SecretRead::State::present) return secrets_->set(name, old.value()).ok();
        secrets_->remove(name);
        return true;
    };
    // Both items are put back before either result is judged. If one cannot be written, both are
    // removed, which leaves the device signed out instead of holding a mismatched pair.
    const bool owner_back = put_back(kRefreshOwnerItem, old_owner);
    if (!put_back(kRefreshTokenItem, old_token) || !owner_back) {
        secrets_->remove(kRefreshTokenItem);
        secrets_->remove(kRefreshOwnerItem);
    }
    return Failure(failure::kNetwork);
}

// Pending entries survive when the same account signs in again and are cleared when it changes.
// account_mutex_ is taken before pending_mutex_, the order forget_locked uses too; keep it, or the
// two could deadlock.
void Client::set_account(const std::string& id) {
    std::lock_guard lock(account_mutex_);
    if (account_id_ && *account_id_ == id) return;
    {
        std::lock_guard pending(pending_mutex_);
        pending_.clear();
    }
    account_id_ = id;
}

// The caller must hold token_mutex_. An expired token is not returned but stays stored until it is
// replaced or forgotten.
std::optional<std::string> Client::access_token_locked() {
    if (access_ && clock_.now_us() < access_->second) return access_->first;
    return std::nullopt;
}

std::optional<std::string> Client::access_token() {
    std::lock_guard lock(token_mutex_);
    return access_token_locked();
}

Result<std::optional<std::string>, Failure> Client::access_at(uint64_t generation) {
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    return access_token();
}

// The token is compared as well as the generation, so a late caller with an old token cannot drop
// a newer one fetched meanwhile by another thread.
void Client::forget_access(const std::string& token, uint64_t generation) {
    std::lock_guard identity(identity_mutex_);
    if (generation != generation_) return;
    std::lock_guard lock(token_mutex_);
    if (access_ && access_->first == token) access_.reset();
}

// An identity not yet known passes: neither an unset account nor an absent stored owner is a
// mismatch. The held id is copied out so that account_mutex_ is not kept during the store read.
std::optional<Failure> Client::check_reported_account(const std::string& id) {
    std::optional<std::string> held;
    {
        std::lock_guard lock(account_mutex_);
        held = account_id_;
    }
    const SecretRead owner = secrets_->get_checked(kRefreshOwnerItem);
    if (owner.state() == SecretRead::State::failed) return Failure(failure::kNetwork);
    const bool owner_ok = owner.state() == SecretRead::State::absent || owner.value() == id;
    if ((held && *held != id) || !owner_ok) return Failure(failure::kDamaged);
    return std::nullopt;
}

// The caller holds identity_mutex_ and passes the generation counter. Raising it makes work begun
// under the old identity fail its next generation check, even where that work already holds a
// token.
void Client::forget_locked(uint64_t& counter) {
    {
        std::lock_guard lock(qr_mutex_);
        qr_.clear();
    }
    ++counter;
    {
        std::lock_guard lock(token_mutex_);
        access_.reset();
    }
    {
        std::lock_guard lock(account_mutex_);
        account_id_.reset();
        std::lock_guard pending(pending_mutex_);
        pending_.clear();
    }
    clear_book_key();
    // The token goes before its owner, so stopping between the two leaves an owner without a
    // token, which signed_in reports as signed out.
    secrets_->remove(kRefreshTokenItem);
    secrets_->remove(kRefreshOwnerItem);
    secrets_->remove(kBookVersionItem);
}

void Client::clear_book_key() {
    std::lock_guard lock(book_key_mutex_);
    book_key_.reset();  // the key wipes its bytes as it goes
}

void Client::set_book_key(const crypto::Key& key) {
    std::lock_guard lock(book_key_mutex_);
    book_key_ = key;
}

void Client::forget() {
    std::lock_guard lock(identity_mutex_);
    forget_locked(generation_);
}

// The comparison and the clearing share one lock, so a caller acting on an old sign-in cannot sign
// out the identity that replaced it.
bool Client::forget_at(uint64_t generation) {
    std::lock_guard lock(identity_mutex_);
    if (generation != generation_) return false;
    forget_locked(generation_);
    return true;
}

// A store that cannot be read counts as not signed in here; callers that must tell failure from
// absence need the item's state.
bool Client::signed_in() {
    std::lock_guard lock(identity_mutex_);
    if (ensure_regular_identity()) return false;
    return secrets_->get_checked(kRefreshTokenItem).state() == SecretRead::State::present;
}

void Client::set_cache_dir(std::filesystem::path path) {
    std::lock_guard lock(cache_mutex_);
    cache_dir_ = std::move(path);
}

std::optional<std::filesystem::path> Client::cache_dir() {
    std::lock_guard lock(cache_mutex_);
    return cache_dir_;
}

void Client::set_device_name(std::string name) {
    std::lock_guard lock(device_name_mutex_);
    device_name_ = std::move(name);
}

nlohmann::ordered_json Client::device() const {
    nlohmann::ordered_json out;
    {
        std::lock_guard lock(device_name_mutex_);
        // The name may hold bytes that are not UTF-8, on which the JSON writer would throw later,
        // so it is repaired first. With no name set and no host name it is empty.
        out["name"] = valid_utf8(device_name_ ? *device_name_ : host_name());
    }
#if defined(__APPLE__)
    out["platform"] = "macos";
#elif defined(_WIN32)
    out["platform"] = "windows";
#else
    out["platform"] = "linux";
#endif
    out["wrap_key"] = api::b64(api_.keys().wrap_public());
    return out;
}

}  // namespace account
