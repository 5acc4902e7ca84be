// The unattended password of a running host: the native host and the keychain item change
// together, and the old password comes back when the keychain refuses the change.
#include "desk/zh.h"
#include "engine/access_facts.h"
#include "engine/native/services.h"
#include "engine/native/state.h"

namespace engine {
namespace {

// The keychain step of a change: none on success, else its error text.
std::optional<std::string> store(account::keychain::SecretAccess& keychain,
                                 const std::optional<SecretText>& password) {
    const account::SecretWrite w =
        password ? keychain.write(kPasswordItem, password->text()) : keychain.remove(kPasswordItem);
    return w.failure;
}

}  // namespace

std::optional<std::string> HostShared::change_password(
    const std::optional<std::string_view>& password) {
    std::lock_guard calls(native_calls);
    zh* h = *host.lock();
    if (h == nullptr || !running.load() || assistance) return std::string("host-unavailable");
    const std::optional<SecretText> old = inner.lock()->unattended_password;
    std::optional<SecretText> fresh;
    if (password) {
        if (password->find('\0') != std::string_view::npos) return std::string("invalid-password");
        fresh.emplace(*password);
    }
    if (zh_set_password(h, fresh ? fresh->text().c_str() : nullptr) != 0)
        return std::string("password-apply-failed");
    auto failed = store(keychain_of(services.get()), fresh);
    if (!failed) {
        inner.lock()->unattended_password = std::move(fresh);
        password_changes.fetch_add(1);
        return access_facts::policy_changed_locked(*this);
    }
    // The keychain kept the old state: so does the native host, or, failing that, no password.
    if (zh_set_password(h, old ? old->c_str_or_null() : nullptr) != 0) {
        (void)zh_set_password(h, nullptr);
        inner.lock()->unattended_password.reset();
        password_changes.fetch_add(1);
        (void)access_facts::policy_changed_locked(*this);
    }
    return failed;
}

}  // namespace engine
