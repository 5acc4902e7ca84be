// The access facts: the owner's view of how this host lets devices in, and the policy revision.
#include "engine/access_facts.h"

#include <system_error>
#include <thread>

#include "base/hex.h"
#include "desk/zh.h"
#include "engine/device_grants.h"
#include "engine/native/log.h"
#include "engine/native/now.h"
#include "engine/native/state.h"

namespace engine::access_facts {
namespace {

// Builds the access facts for the owner's account and advances the policy revision when the policy
// has changed. snapshot and policy_changed_locked work alike: they copy the store under the inner
// lock, change the copy, write it to disk and only then put it back in memory, so memory does not
// get ahead of the file. native_calls is held over that whole sequence, so that two of them cannot
// overwrite each other's result. start_saver runs the revision change on its own thread, and
// emit_changed announces it.
constexpr std::string_view kNotSaved = "access policy metadata not saved: {}";

// A host with an assistance object does not count, even while it is running.
bool ordinary_running(const HostShared& shared) {
    return shared.running.load() && shared.assistance == nullptr;
}

// The store and its owner when the host is bound to this host key and holds a store.
struct Owned {
    // Copied together with the store under one lock, so the account and host key used later belong
    // to that store.
    owner_binding::Entry binding;
    grants::Grants store;
};

}  // namespace

// An entry whose key cannot be derived is skipped, and the set merges entries with the same key.
std::set<std::string> paired_keys(const pairs::Pairs& pairs) {
    std::set<std::string> out;
    for (const auto& p : pairs.entries()) {
        if (auto key = pairs::secret_of(p.viewer_pk)) out.insert(base::to_hex(*key));
    }
    return out;
}

// Works on its own copy and touches no shared state. It has three results: an error when the floor
// cannot be applied, nothing when no facts can be given, or the facts with the store and whether
// it changed.
Result<std::optional<Prepared>> prepare_snapshot(grants::Grants store, const std::string& account,
                                                 const std::string& host_key, uint32_t password,
                                                 const std::set<std::string>& paired,
                                                 uint64_t floor, const std::string& stamp) {
    // Only 0 and 1 are known answers to whether a password is enabled; another value gives no
    // facts instead of a guess.
    if (password != 0 && password != 1) return std::optional<Prepared>();
    // Applied before the facts are read, so that they come from the store as it will be saved.
    auto changed = store.ensure_policy_floor(floor, stamp);
    if (!changed) return Error{changed.error()};
    auto facts = store.facts(account, host_key, password == 1, paired);
    if (!facts) return std::optional<Prepared>();
    return std::optional<Prepared>(Prepared{std::move(*facts), std::move(store), changed.value()});
}

Result<std::optional<grants::AccessFacts>> snapshot(HostShared& shared, const std::string& account,
                                                    uint64_t floor) {
    using Out = std::optional<grants::AccessFacts>;
    // Taken first and held to the end, so the store copied below is still the current one when the
    // changed copy replaces it.
    std::lock_guard calls(shared.native_calls);
    if (!ordinary_running(shared)) return Out();
    zh* host = *shared.host.lock();
    const std::string* host_key = shared.host_key.get();
    if (host == nullptr || host_key == nullptr) return Out();
    std::optional<grants::Grants> copy;
    std::set<std::string> paired;
    {
        auto in = shared.inner.lock();
        // Facts are given only to the account the host is bound to, and only under the present
        // host key; otherwise the result is empty, not an error.
        if (!in->owner_binding || !in->grants || in->owner_binding->account_id != account ||
            in->owner_binding->host_key != *host_key)
            return Out();
        copy = *in->grants;
        paired = paired_keys(in->pairs);
    }
    const uint32_t common = zn_ep_password_enabled(zh_ep(host));
    auto prepared =
        prepare_snapshot(std::move(*copy), account, *host_key, common, paired, floor, now_iso());
    if (!prepared) return Error{prepared.error()};
    // The host may have stopped while the facts were prepared, so `running` is read again here and
    // once more after the write.
    if (!prepared.value() || !shared.running.load()) return Out();
    Prepared& made = *prepared.value();
    // An unchanged store needs no write, so a plain read ends here.
    if (!made.changed) return Out(std::move(made.facts));
    // If the write fails, the store in memory stays as it was, in step with the file.
    if (auto failed = device_grants::write_store(shared.folder, made.store, kSaveFailed))
        return Error{*failed};
    if (!shared.running.load()) return Out();
    shared.inner.lock()->grants = std::move(made.store);
    return Out(std::move(made.facts));
}

// The caller must hold native_calls, as start_saver does; this function does not take it. It
// returns nothing on success and also when there is no binding or store, since there is then no
// policy to mark.
std::optional<std::string> policy_changed_locked(HostShared& shared) {
    const std::string unavailable = "host-unavailable";
    if (!ordinary_running(shared) || *shared.host.lock() == nullptr) return unavailable;
    std::optional<Owned> owned;
    {
        auto in = shared.inner.lock();
        if (!in->owner_binding || !in->grants) return std::nullopt;
        const std::string* host_key = shared.host_key.get();
        if (host_key == nullptr || *host_key != in->owner_binding->host_key)
            return std::string("device-policy-owner");
        owned = Owned{*in->owner_binding, *in->grants};
    }
    auto revision = owned->store.policy_changed(0, now_iso());
    if (!revision) return revision.error();
    // Only whether facts can be given matters here, and they are discarded. A store that cannot
    // give them is neither saved nor announced.
    if (!owned->store.facts(owned->binding.account_id, owned->binding.host_key, false, {}))
        return std::string("device-policy-unavailable");
    if (auto failed = device_grants::write_store(shared.folder, owned->store, kSaveFailed))
        return failed;
    if (!shared.running.load()) return unavailable;
    // Put in place before the event goes out, so a listener that then asks for the facts finds the
    // new revision.
    shared.inner.lock()->grants = std::move(owned->store);
    emit_changed(shared, owned->binding.account_id, owned->binding.host_key, revision.value());
    return std::nullopt;
}

void emit_changed(HostShared& shared, const std::string& account, const std::string& host_key,
                  uint64_t revision) {
    // The host may have stopped since the store was saved; then no event is sent.
    if (!ordinary_running(shared)) return;
    shared.app.emit(kEvent,
                    {{"account_id", account}, {"host_key", host_key}, {"revision", revision}});
}

// Returns without waiting for the save: the thread, not the caller, waits for native_calls and
// writes the file. Failures reach only the log.
void start_saver(HostShared& shared) {
    if (!ordinary_running(shared)) return;
    // The record is never freed, so the thread may outlive the host.
    const auto save = [&shared] {
        std::lock_guard calls(shared.native_calls);
        // The host may have stopped while the thread waited for the lock. Leaving here keeps an
        // ordinary stop from being logged as a failed save.
        if (!shared.running.load()) return;
        if (auto failed = policy_changed_locked(shared))
            log_as(kAppTag, fill(kNotSaved, {*failed}));
    };
    // The thread constructor throws when the system cannot start one. The revision then stays as
    // it was, and the reason is logged.
    try {
        std::thread(save).detach();
    } catch (const std::system_error& e) {
        log_as(kAppTag, fill(kNotSaved, {e.what()}));
    }
}

}  // namespace engine::access_facts
