// The paired viewers store: "pairs.json" and the returning check.
#include "engine/pairs.h"

#include <sodium.h>

#include <algorithm>

#include "base/hex.h"
#include "engine/store_json.h"
#include "view/dial.h"

namespace engine::pairs {
namespace {

using store_json::Json;

// All seven members must be present and be strings. One object that fails makes read_array() give
// up the whole text, whereas a secret that is a string but not valid hex passes here and costs
// only its own entry in read().
std::optional<Pair> pair_of(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    Pair p;
    const bool ok = store_json::string_member(object, "id", p.id) &&
                    store_json::string_member(object, "key", p.key) &&
                    store_json::string_member(object, "viewer_pk", p.viewer_pk) &&
                    store_json::string_member(object, "secret", p.secret) &&
                    store_json::string_member(object, "name", p.name) &&
                    store_json::string_member(object, "device", p.device) &&
                    store_json::string_member(object, "since", p.since);
    if (!ok) return std::nullopt;
    return p;
}

// The order of this list is the order of members in the written file, since Ordered keeps
// insertion order. The value holds a copy of the secret, which to_text() has to wipe.
store_json::Ordered json_of(const Pair& p) {
    return {{"id", p.id},         {"key", p.key},   {"viewer_pk", p.viewer_pk},
            {"secret", p.secret}, {"name", p.name}, {"device", p.device},
            {"since", p.since}};
}

}  // namespace

Pair::~Pair() {
    // sodium_memzero is used because a plain memset on memory about to be freed may be optimized
    // away.
    sodium_memzero(secret.data(), secret.size());
}

std::optional<std::array<uint8_t, 32>> secret_of(std::string_view text) {
    std::array<uint8_t, 32> out{};
    if (!base::from_hex_into(text, out)) return std::nullopt;
    return out;
}

Pairs::Read Pairs::read(std::string_view text) {
    Read out;
    auto parsed = store_json::read_array<Pair>(text, pair_of);
    if (!parsed) {
        // This flag sets a broken text apart from "[]", which also gives no pairs but stays
        // readable.
        out.readable = false;
        return out;
    }
    for (auto& p : *parsed) {
        // Decoded only to test it: the bytes are wiped at once and the entry keeps its hex text. A
        // skipped entry leaves readable true.
        auto secret = secret_of(p.secret);
        if (!secret) continue;
        sodium_memzero(secret->data(), secret->size());
        // Going through upsert() applies its rules to the file too: of two entries with one key,
        // the later wins in the earlier one's position, and new keys beyond kMaxPairs are not
        // taken.
        out.pairs.upsert(std::move(p));
    }
    return out;
}

Pairs Pairs::from_text(std::string_view text) {
    return read(text).pairs;
}

std::string Pairs::to_text() const {
    store_json::Ordered list = store_json::Ordered::array();
    for (const auto& p : entries_) list.push_back(json_of(p));
    std::string text = store_json::dump(list);
    // The JSON value held copies of the secrets.
    for (auto& p : list) {
        // get_ref reaches the string inside the JSON value; get would return a copy, and wiping
        // that would leave the secret in place.
        auto& secret = p["secret"].get_ref<std::string&>();
        sodium_memzero(secret.data(), secret.size());
    }
    return text;
}

bool Pairs::upsert(Pair pair) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Pair& p) { return p.key == pair.key; });
    if (it != entries_.end()) {
        *it = std::move(pair);
        return true;
    }
    // Tested only after the search, so a full list still accepts a new value for a key it holds.
    if (entries_.size() >= kMaxPairs) return false;
    entries_.push_back(std::move(pair));
    return true;
}

bool Pairs::has_key(std::string_view key) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Pair& p) { return p.key == key; });
}

bool Pairs::came_by(std::string_view key, uint64_t dialed, uint32_t minute) const {
    if (dialed == 0 || entries_.empty()) return false;
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Pair& p) { return p.key == key; });
    if (it == entries_.end()) return false;
    auto secret = secret_of(it->secret);
    if (!secret) return false;
    // Both ends are compared before the arithmetic because unsigned values wrap: minute 1 gives 0
    // to 3, minute 100 gives 98 to 102, so at most 5 × 16 = 80 aliases are derived.
    const uint32_t first = minute < 2 ? 0 : minute - 2;
    const uint32_t last = minute > dial::kMinuteMax - 2 ? dial::kMinuteMax : minute + 2;
    bool found = false;
    // The counter has 64 bits so that it can step past last; a 32-bit one would wrap to 0 at the
    // largest 32-bit value and the loop would not end.
    for (uint64_t m = first; m <= last && !found; ++m) {
        for (uint8_t index = 0; index < 16 && !found; ++index) {
            found =
                dial::alias(*secret, dial::kKindPair, static_cast<uint32_t>(m), index) == dialed;
        }
    }
    // A match ends the loops through found instead of returning from inside them, so the decoded
    // secret is wiped on a hit and on a miss.
    sodium_memzero(secret->data(), secret->size());
    return found;
}

std::vector<Returning> Pairs::returning() const {
    std::vector<Returning> out;
    out.reserve(entries_.size());
    for (const auto& p : entries_) out.push_back({p.id, p.name, p.device, p.since});
    return out;
}

}  // namespace engine::pairs
