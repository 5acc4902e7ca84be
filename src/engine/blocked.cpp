// The block list store: "blocked.json" and the refusal test.
#include "engine/blocked.h"

#include <algorithm>

#include "base/hex.h"
#include "engine/pairs.h"
#include "engine/store_json.h"

namespace engine::blocked {
namespace {

using store_json::Json;

bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Removes the key's entries, drops the oldest while 1024 or more remain, appends.
void add_to(std::vector<Block>& entries, Block block) {
    // Removing the same key first means blocking a viewer again moves its entry to the newest end
    // and does not cost another entry its place.
    std::erase_if(entries, [&](const Block& b) { return b.key == block.key; });
    // One removal is enough, because the lists are built through this function and so never exceed
    // kMaxBlocks.
    if (entries.size() >= kMaxBlocks) entries.erase(entries.begin());
    entries.push_back(std::move(block));
}

store_json::Ordered json_of(const Block& b) {
    store_json::Ordered o = {{"id", b.id}, {"key", b.key}, {"viewer_pk", b.viewer_pk}};
    // A missing account is written as null, which block_from_json reads back as no account.
    o["account"] = b.account ? store_json::Ordered(*b.account) : store_json::Ordered(nullptr);
    o["device"] = b.device;
    o["since"] = b.since;
    o["reported"] = b.reported;
    return o;
}

}  // namespace

// The five string members are required. account and reported may be absent, but a wrong type in
// either rejects the object, so a damaged entry is not taken as a half-filled block.
std::optional<Block> block_from_json(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    Block b;
    const bool ok = store_json::string_member(object, "id", b.id) &&
                    store_json::string_member(object, "key", b.key) &&
                    store_json::string_member(object, "viewer_pk", b.viewer_pk) &&
                    store_json::string_member(object, "device", b.device) &&
                    store_json::string_member(object, "since", b.since);
    if (!ok) return std::nullopt;
    if (const auto it = object.find("account"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        b.account = it->get<std::string>();
    }
    if (const auto it = object.find("reported"); it != object.end()) {
        if (!it->is_boolean()) return std::nullopt;
        b.reported = it->get<bool>();
    }
    return b;
}

// Unreadable text gives an empty list with readable set to false, which lets the caller tell it
// from a list that is really empty; from_text drops that difference.
Blocks::Read Blocks::read(std::string_view text) {
    Read out;
    auto parsed = store_json::read_array<Block>(text, block_from_json);
    if (!parsed) {
        out.readable = false;
        return out;
    }
    out.blocks = from_entries(std::move(*parsed));
    return out;
}

Blocks Blocks::from_text(std::string_view text) {
    return read(text).blocks;
}

std::string Blocks::to_text() const {
    store_json::Ordered list = store_json::Ordered::array();
    for (const auto& b : entries()) list.push_back(json_of(b));
    return store_json::dump(list);
}

// Entries go through add_to in stored order, so of two with the same key the later one wins, and
// the limit keeps the newest. Entries whose viewer_pk gives no value from pairs::secret_of are
// left out.
Blocks Blocks::from_entries(std::vector<Block> entries) {
    std::vector<Block> kept;
    for (auto& b : entries) {
        if (pairs::secret_of(b.viewer_pk)) add_to(kept, std::move(b));
    }
    Blocks out;
    if (!kept.empty()) out.entries_ = std::make_shared<const std::vector<Block>>(std::move(kept));
    return out;
}

const std::vector<Block>& Blocks::entries() const {
    // An empty list may have no vector behind it, so callers get a reference to this shared empty
    // one.
    static const std::vector<Block> none;
    return entries_ ? *entries_ : none;
}

// Changes build a new vector and swap the pointer, so copies of Blocks made earlier keep the list
// they had. The same holds for remove_id and mark_reported.
void Blocks::add(Block block) {
    std::vector<Block> next = entries();
    add_to(next, std::move(block));
    entries_ = std::make_shared<const std::vector<Block>>(std::move(next));
}

bool Blocks::remove_id(std::string_view id) {
    const auto& now = entries();
    const auto it = std::find_if(now.begin(), now.end(), [&](const Block& b) { return b.id == id; });
    if (it == now.end()) return false;
    std::vector<Block> next;
    // A match was found, so the size is at least 1 and the subtraction cannot wrap.
    next.reserve(now.size() - 1);
    next.insert(next.end(), now.begin(), it);
    next.insert(next.end(), std::next(it), now.end());
    entries_ = std::make_shared<const std::vector<Block>>(std::move(next));
    return true;
}

bool Blocks::mark_reported(std::string_view key) {
    const auto& now = entries();
    // add_to keeps keys unique, so the first match is the one entry for this key.
    const auto it =
        std::find_if(now.begin(), now.end(), [&](const Block& b) { return b.key == key; });
    if (it == now.end()) return false;
    std::vector<Block> next = now;
    // The iterator points into the old vector, so its offset is carried over to the copy.
    next[static_cast<size_t>(it - now.begin())].reported = true;
    entries_ = std::make_shared<const std::vector<Block>>(std::move(next));
    return true;
}

// Either match is enough: a blocked account is refused even under a new key. An empty key matches
// no entry, and accounts are compared when both sides have one, with ASCII case ignored, so "Ann"
// equals "ann".
bool Blocks::refuses(std::string_view key, const std::optional<std::string>& account) const {
    for (const auto& b : entries()) {
        if (!key.empty() && b.key == key) return true;
        if (account && b.account && same_ascii_ignoring_case(*b.account, *account)) return true;
    }
    return false;
}

std::vector<Blocked> Blocks::shown() const {
    std::vector<Blocked> out;
    const auto& now = entries();
    out.reserve(now.size());
    // Entries are stored oldest first; walking backwards shows the newest block at the top.
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
        out.push_back(
            {it->id, it->account ? *it->account : it->device, it->device, it->since, it->reported});
    }
    return out;
}

// The id is derived from the key, so key "k1" gives "b-k1" and blocking the same key again yields
// the same id. reported keeps its default until mark_reported sets it.
Block block_of(std::string_view key, const std::array<uint8_t, 32>& viewer_pk,
               const std::optional<std::string>& account, std::string_view device,
               std::string_view since) {
    Block b;
    b.id = "b-" + std::string(key);
    b.key = key;
    b.viewer_pk = base::to_hex(viewer_pk);
    b.account = account;
    b.device = device;
    b.since = since;
    return b;
}

}  // namespace engine::blocked
