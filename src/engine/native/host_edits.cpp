// Edits of a running host: its discovery addressing, its pairs and block list on disk and in the
// engine, the acceptance settings pushed to the native host, and control messages.
#include <sodium.h>

#include <functional>
#include <set>
#include <system_error>
#include <thread>

#include "desk/zh.h"
#include "engine/access_facts.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/log.h"
#include "engine/native/native_use.h"
#include "engine/native/store_write.h"

namespace engine {
namespace {

constexpr size_t kMaxSecrets = 80;

// 32-byte secrets laid end to end, wiped when they go.
struct SecretList {
    std::vector<uint8_t> bytes;
    ~SecretList() { sodium_memzero(bytes.data(), bytes.size()); }
    size_t count() const { return bytes.size() / 32; }
    void add(const std::array<uint8_t, 32>& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    bool has(const std::array<uint8_t, 32>& s) const {
        for (size_t at = 0; at < bytes.size(); at += 32) {
            if (sodium_memcmp(bytes.data() + at, s.data(), 32) == 0) return true;
        }
        return false;
    }
};

void wipe(std::array<uint8_t, 32>& a) {
    sodium_memzero(a.data(), a.size());
}

// The secrets of the stored pairs and the owner binding, as addressing_checked hands them over.
std::optional<std::string> discovery_secrets(const HostInner& in, SecretList& out) {
    for (const auto& pair : in.pairs.entries()) {
        if (auto s = pairs::secret_of(pair.secret)) {
            out.add(*s);
            wipe(*s);
        }
    }
    if (in.owner_binding) {
        auto owner = pairs::secret_of(in.owner_binding->secret);
        if (!owner) return std::string(owner_binding::kInvalidBinding);
        if (!out.has(*owner)) out.add(*owner);
        wipe(*owner);
    }
    if (out.count() > kMaxSecrets) return std::string("discovery-capacity");
    return std::nullopt;
}

// Writes the store, logging a failure; none, or the write's error text. unsaved follows the
// outcome of the last write.
std::optional<std::string> save_store(const std::string& path, const char* failed,
                                      std::atomic<bool>& unsaved,
                                      const std::function<std::string()>& make) {
    std::lock_guard store(store_lock(path));
    std::string text = make();
    auto error = write_whole(path, text);
    sodium_memzero(text.data(), text.size());
    unsaved.store(error.has_value());
    if (error) log_as(kAppTag, fill(failed, {*error}));
    return error;
}

}  // namespace

std::optional<std::string> HostShared::addressing_checked() {
    NativeUse native(*this);
    if (native.handle() == nullptr) return std::string("host-unavailable");
    SecretList secrets;
    bool rotate = true;
    if (assistance) {
        auto s = assistance->discovery_secret();
        secrets.add(s);
        wipe(s);
    } else {
        auto in = inner.lock();
        if (auto error = discovery_secrets(*in, secrets)) return error;
        rotate = in->rotating;
    }
    if (zn_ep_set_addressing(zh_ep(native.handle()), rotate ? 1 : 0, secrets.bytes.data(),
                             secrets.count()) != 0)
        return std::string("host-unavailable");
    return std::nullopt;
}

void HostShared::addressing() {
    if (addressing_checked()) log_as(kAppTag, "discovery addressing could not be applied");
}

std::optional<std::string> HostShared::save_pairs() {
    auto error = save_store(folder + "/pairs.json", "pairs not saved: {}", pairs_unsaved,
                            [this] { return inner.lock()->pairs.to_text(); });
    if (!error) access_facts::start_saver(*this);
    return error;
}

std::optional<std::string> HostShared::save_blocks() {
    // The list is copied under the host state lock (a pointer's worth: see Blocks) and its text
    // made after; the store's lock, held from the copy to the rename, keeps the last copy taken
    // the last one written.
    return save_store(folder + "/blocked.json", "blocked list not saved: {}", blocks_unsaved,
                      [this] {
                          const blocked::Blocks now = inner.lock()->blocks;
                          return now.to_text();
                      });
}

void HostShared::blocking() {
    NativeUse native(*this);
    if (native.handle() == nullptr) return;
    const blocked::Blocks now = inner.lock()->blocks;
    std::vector<uint8_t> blocked_keys;
    blocked_keys.reserve(now.entries().size() * 32);
    for (const auto& b : now.entries()) {
        if (auto k = pairs::secret_of(b.viewer_pk))
            blocked_keys.insert(blocked_keys.end(), k->begin(), k->end());
    }
    (void)zn_ep_set_blocked(zh_ep(native.handle()), blocked_keys.data(), blocked_keys.size() / 32);
}

std::optional<std::string> HostShared::set_blocks(std::vector<blocked::Block> entries) {
    blocked::Blocks next = blocked::Blocks::from_entries(std::move(entries));
    // Swapped in under the lock, compared after it: an equal list put in place of an equal one
    // changes nothing.
    blocked::Blocks before = next;
    std::swap(before, inner.lock()->blocks);
    const bool unchanged = next == before;
    // The file may still hold an older list: a retry must not pass for a success.
    if (unchanged) return blocks_unsaved.load() ? save_blocks() : std::nullopt;
    std::set<std::string> newly;
    {
        std::set<std::string> had;
        for (const auto& b : before.entries()) had.insert(b.key);
        for (const auto& b : next.entries()) {
            if (!had.count(b.key)) newly.insert(b.key);
        }
    }
    auto failed = save_blocks();
    blocking();
    bool dropped = false;
    {
        auto in = inner.lock();
        for (const auto& key : newly) dropped |= in->pairs.remove_key(key);
    }
    if (dropped) {
        auto pairs_failed = save_pairs();
        if (!failed) failed = std::move(pairs_failed);
        addressing();
    }
    app.emit("engine-blocked", nullptr);
    return failed;
}

void HostShared::apply() {
    const auto push = [this] {
        std::lock_guard calls(native_calls);
        zh* h = *host.lock();
        if (h == nullptr) return;
        bool accept = false;
        std::optional<SecretText> password;
        {
            auto in = inner.lock();
            accept = in->accept_requests;
            password = in->unattended_password;
        }
        const bool agents = inner.lock()->allow_agents;
        (void)zh_set_allow_request(h, accept ? 1 : 0);
        (void)zh_set_password(h, password ? password->c_str_or_null() : nullptr);
        zh_set_allow_agents(h, agents ? 1 : 0);
    };
    try {
        std::thread(push).detach();
    } catch (const std::system_error&) {
        push();  // no thread to be had: the caller waits instead
    }
}

void HostShared::tell(std::string_view name, std::string_view value) {
    if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
        return;
    NativeUse native(*this);
    if (native.handle() == nullptr) return;
    zn_ep_send_control(zh_ep(native.handle()), std::string(name).c_str(),
                       std::string(value).c_str());
}

}  // namespace engine
