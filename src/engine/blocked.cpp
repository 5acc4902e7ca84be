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

store_json::Ordered json_of(const Block& b) {
    store_json::Ordered o = {{"id", b.id}, {"key", b.key}, {"viewer_pk", b.viewer_pk}};
    o["account"] = b.account ? store_json::Ordered(*b.account) : store_json::Ordered(nullptr);
    o["device"] = b.device;
    o["since"] = b.since;
    o["reported"] = b.reported;
    return o;
}

}  // namespace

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
    for (const auto& b : entries_) list.push_back(json_of(b));
    return store_json::dump(list);
}

Blocks Blocks::from_entries(std::vector<Block> entries) {
    Blocks out;
    for (auto& b : entries) {
        if (pairs::secret_of(b.viewer_pk)) out.add(std::move(b));
    }
    return out;
}

void Blocks::add(Block block) {
    std::erase_if(entries_, [&](const Block& b) { return b.key == block.key; });
    if (entries_.size() >= kMaxBlocks) entries_.erase(entries_.begin());
    entries_.push_back(std::move(block));
}

bool Blocks::remove_id(std::string_view id) {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Block& b) { return b.id == id; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

bool Blocks::mark_reported(std::string_view key) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Block& b) { return b.key == key; });
    if (it == entries_.end()) return false;
    it->reported = true;
    return true;
}

bool Blocks::refuses(std::string_view key, const std::optional<std::string>& account) const {
    for (const auto& b : entries_) {
        if (!key.empty() && b.key == key) return true;
        if (account && b.account && same_ascii_ignoring_case(*b.account, *account)) return true;
    }
    return false;
}

std::vector<Blocked> Blocks::shown() const {
    std::vector<Blocked> out;
    out.reserve(entries_.size());
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        out.push_back(
            {it->id, it->account ? *it->account : it->device, it->device, it->since, it->reported});
    }
    return out;
}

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
