// engine_device_grants and engine_set_device_grant: the account checks around the view, and a
// grant change from the argument check to the published store.
#include <mutex>

#include "account/client.h"
#include "app/dispatch/arg_text.h"
#include "base/hex.h"
#include "engine/access_facts.h"
#include "engine/device_grants.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/host_start.h"
#include "engine/native/host_status.h"
#include "engine/native/now.h"

namespace engine::device_grants {
namespace {

constexpr std::string_view kCommand = "engine_set_device_grant";
const std::string kUnauthorized = "unauthorized";

Error bad(std::string_view key, std::string_view what) {
    return Error{app::dispatch::invalid_args(kCommand, key, what)};
}

// The member of that key when it has the expected type, else the dispatcher's argument error.
template <class Check>
Result<const nlohmann::json*> member(const nlohmann::json& args, std::string_view key,
                                     std::string_view expected, Check ok) {
    // The pointer handed back points into args, so it is good only while args lives and is
    // unchanged; read_set_args copies each value out before it returns.
    const auto it = args.find(key);
    if (it == args.end()) return Error{app::dispatch::missing_key(kCommand, key)};
    if (!ok(*it)) return bad(key, app::dispatch::mismatch(*it, expected));
    return &*it;
}

// Folds only A to Z, whatever the locale, and compares other bytes as they are. Needed because a
// remembered pair's key text may be in upper case, while the client key from an id is lower-case.
bool ascii_lower_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

// The client key of "g-" + 64 lower-case hex digits.
std::optional<std::string> client_key_of(std::string_view id) {
    // A text shorter than two characters fails this comparison, so substr(2) below, which throws
    // past the end, is not reached. Upper-case digits are refused, not folded: the ids in the view
    // are lower-case, and one sent back unchanged passes.
    if (id.substr(0, 2) != "g-") return std::nullopt;
    const std::string_view key = id.substr(2);
    if (!grants::key_ok(key)) return std::nullopt;
    return std::string(key);
}

// What a change reads under the state lock: the binding, a copy of the store, and who the device
// is (a remembered viewer, the session's viewer).
struct Target {
    owner_binding::Entry binding;
    grants::Grants store;
    std::optional<pairs::Pair> pair;
    std::optional<std::pair<std::string, std::string>> session;  // name and device
};

// Copies everything out so that the state lock ends with this function: the change is worked out
// on the copy, and publish later takes the same lock to swap the store in.
Result<Target> target_of(HostShared& shared, const std::string& client_key) {
    auto in = shared.inner.lock();
    const std::string* host_key = shared.host_key.get();
    // The binding counts only for the host key in use now; a binding made for another key gives
    // the same answer as none.
    if (!in->owner_binding || !in->grants || host_key == nullptr ||
        *host_key != in->owner_binding->host_key)
        return Error{std::string(kUnavailable)};
    Target t{*in->owner_binding, *in->grants, std::nullopt, std::nullopt};
    for (const auto& p : in->pairs.entries()) {
        if (ascii_lower_equal(p.viewer_pk, client_key)) {
            t.pair = p;
            break;
        }
    }
    // Both pair and session may be filled for one device. The session's name is the signed one
    // when there is an identity, else the device text.
    if (in->session_peer && base::to_hex(in->session_peer->viewer_key) == client_key) {
        const auto& v = in->viewer;
        t.session.emplace(v.identity ? v.identity->name : v.device, v.device);
    }
    return t;
}

// The copy changed, described and stamped, ready to publish; with its new policy revision.
Result<std::pair<GrantCommit, uint64_t>> changed_copy(Target& t, const std::string& client_key,
                                                      const SetArgs& a) {
    const std::string& owner = t.binding.account_id;
    const std::string& host_key = t.binding.host_key;
    // Only switching on needs a known device. A device with a grant already (revision above 0) can
    // be switched on again after its pair is gone, and a request with enabled false and revision 0
    // for an unknown key passes and creates a disabled grant.
    if (a.enabled && !t.pair && !t.session && t.store.revision(owner, host_key, client_key) == 0)
        return Error{"device-not-paired"};
    // Must come before describe, which does nothing until the grant exists. A stale revision ends
    // here; only the copy has been touched, so the host's store stays as it was.
    auto set = t.store.set(owner, host_key, client_key, a.revision, a.enabled,
                           rights(host_permissions(a.perms)));
    if (!set) return Error{set.error()};
    // The pair wins over the session because it carries its own since stamp; a session viewer gets
    // the time of this change. With neither, the grant keeps the texts it had.
    if (t.pair) {
        t.store.describe(owner, host_key, client_key, t.pair->name, t.pair->device, t.pair->since);
    } else if (t.session) {
        t.store.describe(owner, host_key, client_key, t.session->first, t.session->second,
                         now_iso());
    }
    // Floor 0 means simply the next number: a store at policy revision 7 goes to 8, one without a
    // revision to 1. This counter is separate from the grant's own revision, which set has raised.
    auto revision = t.store.policy_changed(0, now_iso());
    if (!revision) return Error{revision.error()};
    // Takes the store out of the target, but not the binding, which the caller still reads after
    // the change.
    auto commit = GrantCommit::prepare(std::move(t.store));
    if (!commit) return Error{commit.error()};
    return std::pair{std::move(commit).value(), revision.value()};
}

}  // namespace

Result<SetArgs> read_set_args(const nlohmann::json& args) {
    // Tested first because find on a value that is not an object just returns end: an array would
    // otherwise be reported as a missing "id", not as a wrong type.
    if (!args.is_object())
        return bad("id", app::dispatch::mismatch(args, app::dispatch::Expected::map));
    SetArgs out;
    auto id = member(args, "id", "a string", [](const auto& v) { return v.is_string(); });
    if (!id) return Error{id.error()};
    out.id = id.value()->template get<std::string>();
    // The parser keeps non-negative whole numbers as unsigned, but a value built in code may be a
    // signed integer; that is accepted when it is 0 or more. -1 and 1.0 are refused.
    auto revision = member(args, "revision", "u64", [](const nlohmann::json& v) {
        return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    });
    if (!revision) return Error{revision.error()};
    out.revision = revision.value()->template get<uint64_t>();
    auto enabled =
        member(args, "enabled", "a boolean", [](const auto& v) { return v.is_boolean(); });
    if (!enabled) return Error{enabled.error()};
    out.enabled = enabled.value()->template get<bool>();
    // An empty array passes, since all_of holds for no elements.
    auto perms = member(args, "perms", "a sequence of strings", [](const nlohmann::json& v) {
        return v.is_array() &&
               std::all_of(v.begin(), v.end(), [](const auto& p) { return p.is_string(); });
    });
    if (!perms) return Error{perms.error()};
    out.perms = perms.value()->get<std::vector<std::string>>();
    return out;
}

Result<nlohmann::json> engine_device_grants(Binding& b) {
    return with_host(b.engine, [&](HostShared& shared) -> Result<nlohmann::json> {
        if (!shared.running.load() || shared.assistance)
            return Error{std::string(kHostUnavailable)};
        std::optional<std::string> account;
        {
            // The account is copied in a block of its own so that the state lock is gone before
            // the client calls and before snapshot, which takes it itself.
            auto in = shared.inner.lock();
            if (in->owner_binding) account = in->owner_binding->account_id;
        }
        if (!account) return snapshot(shared);  // not available
        auto client = b.services ? b.services->client() : nullptr;
        if (!client) return Error{kUnauthorized};
        auto identity = client->native_identity_for(*account);
        if (!identity) return Error{identity.error().code};
        if (identity.value().instance_id != client->instance_id()) return Error{kUnauthorized};
        // The guard lives until the lambda returns, so the account comparison, the token check and
        // the view are all done while it is held. The account is compared again below because the
        // identity was obtained before the guard.
        auto guard = client->book_generation_guard(identity.value().generation);
        if (!guard) return Error{guard.error().code};
        auto held = client->account_id();
        if (!held) return Error{held.error().code};
        if (held.value() != *account) return Error{kUnauthorized};
        // Read again here: the keychain may have failed or lost the token since the identity.
        switch (client->refresh_token_state()) {
            case account::SecretRead::State::failed:
                return Error{"internal"};
            case account::SecretRead::State::absent:
                return Error{kUnauthorized};
            case account::SecretRead::State::present:
                break;
        }
        return snapshot(shared);
    });
}

// Works on a copy until apply: every return before it leaves the file and the host's store
// untouched.
Result<nlohmann::json> engine_set_device_grant(Binding& b, const nlohmann::json& args) {
    auto read = read_set_args(args);
    if (!read) return Error{read.error()};
    const SetArgs a = std::move(read).value();
    if (assistance::active(b.engine)) return Error{"temporary_identity_busy"};
    // The slot stays locked to the end because shared refers to what it holds. The order is slot,
    // then native_calls, then the state lock for short reads; native_calls also keeps two calls of
    // this command from copying the same store and overwriting each other's change.
    auto slot = b.engine.host.lock();
    if (!*slot) return Error{std::string(kHostUnavailable)};
    HostShared& shared = *(*slot)->shared;
    std::lock_guard calls(shared.native_calls);
    // Assistance is tested again because the first test ran before these locks were taken, and the
    // state may have changed since.
    if (!shared.running.load() || shared.assistance || *shared.host.lock() == nullptr)
        return Error{std::string(kHostUnavailable)};
    const auto client_key = client_key_of(a.id);
    if (!client_key) return Error{std::string(grants::kInvalidGrant)};
    auto target = target_of(shared, *client_key);
    if (!target) return Error{target.error()};
    auto change = changed_copy(target.value(), *client_key, a);
    if (!change) return Error{change.error()};
    auto client = b.services ? b.services->client() : nullptr;
    if (!client) return Error{kUnauthorized};
    const owner_binding::Entry& binding = target.value().binding;
    GrantCommit& commit = change.value().first;
    const uint64_t revision = change.value().second;
    // apply runs inside the account call, so a failure of either ends the command at one place,
    // before any change is announced.
    auto applied = client->with_native_account<bool>(
        binding.account_id, [&]() -> account::Result<bool, std::string> {
            if (auto failed = apply(std::move(commit), shared)) return *failed;
            return true;
        });
    if (!applied) return Error{applied.error()};
    // Carries the policy revision, not the grant's. Sent only once the new store is in place, so
    // that whoever reads the facts on this signal finds the change.
    access_facts::emit_changed(shared, binding.account_id, binding.host_key, revision);
    return snapshot(shared);
}

}  // namespace engine::device_grants
