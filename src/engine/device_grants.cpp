// The device grants of the running host: file, view and the published change.
#include "engine/device_grants.h"

#include <sodium.h>

#include <algorithm>

#include "base/hex.h"
#include "desk/zh.h"
#include "engine/native/log.h"
#include "engine/native/now.h"
#include "engine/native/state.h"
#include "engine/native/store_write.h"

namespace engine::device_grants {
namespace {

std::string path_in(const std::string& folder) {
    return folder + "/" + std::string(grants::kFileName);
}

// Pair keys may be stored in upper case, but an id has to be lower-case: client_key_of refuses
// others, and add_unless_listed compares ids byte for byte.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

nlohmann::json client(std::string id, const std::string& name, const std::string& device,
                      const std::string& since, bool enabled, uint64_t revision,
                      const std::vector<std::string>& perms) {
    return {{"id", std::move(id)}, {"name", name},         {"device", device}, {"since", since},
            {"enabled", enabled},  {"revision", revision}, {"perms", perms}};
}

// The first entry with an id stays, so the order of the calls in snapshot is the precedence:
// grant, then pair, then session viewer.
void add_unless_listed(nlohmann::json& clients, nlohmann::json entry) {
    const bool listed = std::any_of(clients.begin(), clients.end(), [&](const nlohmann::json& c) {
        return c["id"] == entry["id"];
    });
    if (!listed) clients.push_back(std::move(entry));
}

// The session viewer's name as a grant shows it: the signed name, else the device text.
std::string session_name(const HostInner& in) {
    return in.viewer.identity ? in.viewer.identity->name : in.viewer.device;
}

}  // namespace

// None is not the same as the empty store: snapshot and the change command treat a host without a
// store as unavailable, so a file that could not be understood is not overwritten by a change.
std::optional<grants::Grants> load(const std::string& folder) {
    const std::string path = path_in(folder);
    std::lock_guard hold(store_lock(path));
    const StoreText file = read_store(path);
    if (file.state == StoreText::State::missing) return grants::Grants();
    if (file.state == StoreText::State::unreadable) {
        log_as(kAppTag, fill("device grants unreadable ({}): none apply", {file.error}));
        return std::nullopt;
    }
    auto read = grants::Grants::from_text(file.bytes);
    if (!read) {
        log_as(kAppTag, "device grants invalid: none apply, and the file is left as it is");
        return std::nullopt;
    }
    return std::move(read).value();
}

std::optional<std::string> write_store(const std::string& folder, const grants::Grants& store,
                                       std::string_view save_failed) {
    const std::string path = path_in(folder);
    std::lock_guard hold(store_lock(path));
    // The text is made before the file is touched, so a store that has no valid text leaves the
    // old file in place.
    auto text = store.to_text();
    if (!text) return text.error();
    // A value from write_whole means failure.
    if (write_whole(path, text.value())) return std::string(save_failed);
    return std::nullopt;
}

std::vector<std::string> permissions(const grants::Rights& r) {
    return grants::permissions(r);
}

// {"view", "files"} gives {false, false, true}: "view" is ignored here because it has no flag. The
// braces follow the field order of Rights.
grants::Rights rights(const std::vector<std::string>& perms) {
    const auto has = [&](std::string_view p) {
        return std::find(perms.begin(), perms.end(), p) != perms.end();
    };
    return {has("input"), has("clipboard"), has("files")};
}

nlohmann::json snapshot(HostShared& shared) {
    const nlohmann::json unavailable = {{"available", false}, {"clients", nlohmann::json::array()}};
    if (!shared.running.load() || shared.assistance) return unavailable;
    auto in = shared.inner.lock();
    const std::string* host_key = shared.host_key.get();
    if (!in->owner_binding || !in->grants || host_key == nullptr ||
        *host_key != in->owner_binding->host_key)
        return unavailable;
    const std::vector<std::string> all = {"view", "input", "clipboard", "files"};
    nlohmann::json clients = nlohmann::json::array();
    for (const auto& v : in->grants->shown(in->owner_binding->account_id, *host_key)) {
        clients.push_back(
            client(v.id, v.name, v.device, v.since, v.enabled, v.revision, device_grants::permissions(v.rights)));
    }
    // The key is decoded only to see whether it can be; the bytes are wiped at once and the text
    // is used for the id. A pair that does not decode is not listed.
    for (const auto& p : in->pairs.entries()) {
        auto key = pairs::secret_of(p.viewer_pk);
        if (!key) continue;
        sodium_memzero(key->data(), key->size());
        // Revision 0 is what set expects for a grant that does not exist yet, so the entry can be
        // sent back as it stands to create one.
        add_unless_listed(
            clients, client("g-" + lower(p.viewer_pk), p.name, p.device, p.since, false, 0, all));
    }
    // A viewer who is neither granted nor paired is listed only while the session lasts, with the
    // time of this call as since.
    if (in->session_peer) {
        add_unless_listed(
            clients, client("g-" + base::to_hex(in->session_peer->viewer_key), session_name(*in),
                            in->viewer.device, now_iso(), false, 0, all));
    }
    // The array call makes linked_perms [["clipboard", "files"]], a list of one group; bare double
    // braces would be read as the object {"clipboard": "files"}.
    return {{"available", true},
            {"clients", std::move(clients)},
            {"linked_perms", nlohmann::json::array({{"clipboard", "files"}})}};
}

// Makes the text ahead of time, so that a store without a valid text fails here and not inside the
// endpoint's policy call.
Result<GrantCommit> GrantCommit::prepare(grants::Grants store) {
    auto text = store.to_text();
    if (!text) return Error{text.error()};
    GrantCommit commit;
    commit.grants = std::move(store);
    commit.text = std::move(text).value();
    return commit;
}

// The commit's own error goes first, as it is the more exact one. An answer of 0 is not enough
// alone: if the callback did not publish, the host counts as unavailable.
std::optional<std::string> GrantCommit::finish(int applied) && {
    if (error) return error;
    if (applied == 0 && published) return std::nullopt;
    return std::string(kHostUnavailable);
}

void publish(GrantCommit& commit, HostShared& shared) {
    if (commit.published || commit.error) return;
    if (!shared.running.load()) {
        commit.error = std::string(kHostUnavailable);
        return;
    }
    // File before store: when the write fails, the host goes on with the old store, which still
    // matches the old file. The file lock is released before the state lock is taken, so the two
    // are not nested.
    const std::string path = path_in(shared.folder);
    {
        std::lock_guard hold(store_lock(path));
        if (write_whole(path, commit.text)) {
            commit.error = std::string(kSaveFailed);
            return;
        }
    }
    shared.inner.lock()->grants = std::move(commit.grants);
    // A moved-from optional still holds a value, so it is emptied explicitly.
    commit.grants.reset();
    commit.published = true;
}

std::optional<std::string> apply(GrantCommit commit, HostShared& shared) {
    zh* host = *shared.host.lock();
    if (host == nullptr) return std::string(kHostUnavailable);
    // The callback is a plain function pointer and cannot capture, so it gets its state through
    // this struct. The struct refers to locals of apply and must not be used after apply returns.
    struct Call {
        GrantCommit& commit;
        HostShared& shared;
    } call{commit, shared};
    const int applied = zn_ep_apply_policy(
        zh_ep(host),
        [](void* user) {
            auto& c = *static_cast<Call*>(user);
            publish(c.commit, c.shared);
        },
        &call);
    return std::move(commit).finish(applied);
}

}  // namespace engine::device_grants
