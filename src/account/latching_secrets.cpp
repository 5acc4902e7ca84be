/*
 * Implements the account client's secret stores over a SecretAccess, and the start-up check that
 * chooses between them. InitSecrets sends its operations through attempt(), which runs them under
 * the mutex and remembers the first failure. RestoredSecrets answers for the device identity
 * itself and passes other names to an InitSecrets of its own. existing_account_secrets reads the
 * access directly, before any store exists, so a failure found there latches nothing.
 */
#include "account/latching_secrets.h"

#include <sodium.h>

#include "account/device_keys.h"
#include "base/base64.h"

namespace account::keychain {
namespace {

// A null access stands for the system keychain; replacing it here means no store holds a null
// pointer.
std::shared_ptr<SecretAccess> or_system(std::shared_ptr<SecretAccess> access) {
    return access ? std::move(access) : std::make_shared<OsAccess>();
}

// The failure text of each kind of result, if it failed.
const std::string* failure_of(const SecretRead& r) {
    // The pointer refers into the result passed in, so attempt() copies the text while that result
    // is still alive.
    return r.state() == SecretRead::State::failed ? &r.failure() : nullptr;
}
const std::string* failure_of(const SecretWrite& w) {
    return w.failure ? &*w.failure : nullptr;
}

// Lets attempt() build a failure of whatever result type its operation returns. Only the two
// specializations below exist, so a new result type needs its own.
template <typename R>
R failed(const std::string& text);
template <>
SecretRead failed<SecretRead>(const std::string& text) {
    return SecretRead::failed(text);
}
template <>
SecretWrite failed<SecretWrite>(const std::string& text) {
    return {text};
}

}  // namespace

std::optional<std::string> validate_identity(std::string_view text) {
    auto decoded = base::from_base64(text);
    const bool ok = decoded && decoded->size() == DeviceKeys::kStoredBytes;
    // The decoded bytes are key material and are cleared whether or not their size fits; only the
    // verdict is kept.
    if (decoded) sodium_memzero(decoded->data(), decoded->size());
    if (!ok) return std::string(kInvalidDeviceIdentity);
    return std::nullopt;
}

InitSecrets::InitSecrets(std::shared_ptr<SecretAccess> access)
    : access_(or_system(std::move(access))) {}

template <typename Op>
auto InitSecrets::attempt(Op op) -> decltype(op()) {
    using R = decltype(op());
    // The mutex is not recursive, so op must use access_ directly; calling a public method of this
    // store from inside op would lock it twice.
    std::lock_guard lock(mutex_);
    if (failure_) return failed<R>(*failure_);
    try {
        R result = op();
        // Only a failed result latches. An absent item is an ordinary answer and leaves the store
        // usable.
        if (const std::string* f = failure_of(result)) failure_ = *f;
        return result;
    } catch (...) {
        failure_ = std::string(kStateUnavailable);
        return failed<R>(*failure_);
    }
}

// Runs inside attempt(), so its one or two keychain reads form a single locked operation, and an
// invalid identity latches just like a keychain error.
SecretRead InitSecrets::read_identity() {
    SecretRead r = access_->read(kDeviceKeysItem);
    if (r.state() == SecretRead::State::present) {
        if (auto invalid = validate_identity(r.value())) return SecretRead::failed(*invalid);
        return r;
    }
    if (r.state() == SecretRead::State::failed) return r;
    const SecretRead token = access_->read(kRefreshTokenItem);
    switch (token.state()) {
        case SecretRead::State::failed:
            // Passed on as a failure, because answering absent would claim that no account is
            // stored when that is unknown.
            return token;
        case SecretRead::State::absent:
            return SecretRead::absent();
        case SecretRead::State::present:
            break;
    }
    return SecretRead::failed(std::string(kNoDeviceIdentity));
}

SecretRead InitSecrets::get_checked(std::string_view name) {
    return attempt([&] { return name == kDeviceKeysItem ? read_identity() : access_->read(name); });
}

std::optional<std::string> InitSecrets::get(std::string_view name) {
    SecretRead r = get_checked(name);
    if (r.state() != SecretRead::State::present) return std::nullopt;
    return r.value();
}

SecretWrite InitSecrets::set(std::string_view name, std::string_view value) {
    return attempt([&] { return access_->write(name, value); });
}

// The caller gets no result, but a failed deletion still latches, so the next get_checked or set
// reports it.
void InitSecrets::remove(std::string_view name) {
    (void)attempt([&] { return access_->remove(name); });
}

RestoredSecrets::RestoredSecrets(std::string device_keys, std::shared_ptr<SecretAccess> access)
    : device_keys_(std::move(device_keys)), inner_(std::move(access)) {}

RestoredSecrets::~RestoredSecrets() {
    wipe(device_keys_);
}

std::optional<std::string> RestoredSecrets::get(std::string_view name) {
    // Bypasses inner_, so the identity stays readable even after inner_ has latched a failure.
    if (name == kDeviceKeysItem) return device_keys_;
    return inner_.get(name);
}

SecretRead RestoredSecrets::get_checked(std::string_view name) {
    if (name == kDeviceKeysItem) return SecretRead::present(device_keys_);
    return inner_.get_checked(name);
}

SecretWrite RestoredSecrets::set(std::string_view name, std::string_view value) {
    // Refused before inner_ is reached, so the attempt does not latch and later writes of other
    // items still work.
    if (name == kDeviceKeysItem) return {std::string(kCannotReplaceIdentity)};
    return inner_.set(name, value);
}

void RestoredSecrets::remove(std::string_view name) {
    if (name == kDeviceKeysItem) return;
    inner_.remove(name);
}

std::unique_ptr<Secrets> account_secrets(std::shared_ptr<SecretAccess> access) {
    return std::make_unique<InitSecrets>(or_system(std::move(access)));
}

Existing existing_account_secrets(std::shared_ptr<SecretAccess> access) {
    access = or_system(std::move(access));
    // The token decides whether an account exists. Without one the search ends here, and a device
    // identity left behind on its own counts as no account.
    const SecretRead token = access->read(kRefreshTokenItem);
    if (token.state() == SecretRead::State::failed) return {token.failure(), nullptr};
    if (token.state() == SecretRead::State::absent) return {};
    SecretRead keys = access->read(kDeviceKeysItem);
    if (keys.state() == SecretRead::State::failed) return {keys.failure(), nullptr};
    if (keys.state() == SecretRead::State::absent) return {std::string(kNoDeviceIdentity), nullptr};
    if (auto invalid = validate_identity(keys.value())) return {std::move(invalid), nullptr};
    return {std::nullopt, std::make_unique<RestoredSecrets>(keys.value(), std::move(access))};
}

}  // namespace account::keychain
