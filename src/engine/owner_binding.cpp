// The owner bindings store: strict "owner-bindings.json", prepare and the active account.
#include "engine/owner_binding.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/store_json.h"

namespace engine::owner_binding {
namespace {

using store_json::Json;

// From 1 to 128 ASCII letters, digits, underscores or hyphens. The ranges are spelled out, so the
// locale has no say.
bool account_ok(std::string_view a) {
    if (a.empty() || a.size() > 128) return false;
    return std::all_of(a.begin(), a.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// 64 digits stand for 32 bytes; either case passes, and the callers lower what they store.
bool hex64(std::string_view h) {
    return h.size() == 64 && std::all_of(h.begin(), h.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Needed while from_text is still reading: its entries keep the file's case until the whole text
// has passed.
bool same_key(std::string_view a, std::string_view b) {
    return lower(a) == lower(b);
}

// Exactly these members, each present once (repeats are refused by the strict parser).
bool only_members(const Json& object, std::initializer_list<std::string_view> allowed) {
    // Refuses unknown names only. A missing one passes here and is left to the caller, which is
    // how active_by_host can be optional while version and entries are not.
    for (const auto& [name, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
    }
    return true;
}

// Checks the shape alone: the four members as strings and the fixed kind. The form of the account,
// key and secret is checked by from_text.
std::optional<Entry> entry_of(const Json& o) {
    if (!o.is_object() || !only_members(o, {"kind", "account_id", "host_key", "secret"}))
        return std::nullopt;
    std::string kind;
    Entry e;
    if (!store_json::string_member(o, "kind", kind) || kind != kKind ||
        !store_json::string_member(o, "account_id", e.account_id) ||
        !store_json::string_member(o, "host_key", e.host_key) ||
        !store_json::string_member(o, "secret", e.secret)) {
        return std::nullopt;
    }
    return e;
}

}  // namespace

// Runs for every entry that goes away, including those already read when from_text gives up on a
// later one.
Entry::~Entry() {
    sodium_memzero(secret.data(), secret.size());
}

// All or nothing: the set is built in a local and any fault gives the same error, so a caller
// never sees part of a file.
Result<Bindings> Bindings::from_text(std::string_view text) {
    const Error invalid{std::string(kInvalidBindings)};
    const auto value = store_json::parse(text, "active_by_host");
    if (!value || !value->is_object() ||
        !only_members(*value, {"version", "entries", "active_by_host"})) {
        return invalid;
    }
    const auto version = value->find("version");
    const auto entries = value->find("entries");
    // The type is tested before the value is taken, so -1, 1.0 and "1" are refused as well as 2.
    if (version == value->end() || !version->is_number_unsigned() ||
        version->get<uint64_t>() != 1 || entries == value->end() || !entries->is_array() ||
        entries->size() > kMaxEntries) {
        return invalid;
    }
    Bindings out;
    for (const auto& element : *entries) {
        auto e = entry_of(element);
        if (!e || !account_ok(e->account_id) || !hex64(e->host_key) || !hex64(e->secret))
            return invalid;
        // The pair of account and host must be unique, with the key compared without case. One
        // account may have several hosts, and one host several accounts.
        for (const auto& earlier : out.entries_) {
            if (earlier.account_id == e->account_id && same_key(earlier.host_key, e->host_key))
                return invalid;
        }
        out.entries_.push_back(std::move(*e));
    }
    if (const auto active = value->find("active_by_host"); active != value->end()) {
        if (!active->is_object()) return invalid;
        for (const auto& [key, account] : active->items()) {
            const std::string low = lower(key);
            if (!hex64(low) || !account.is_string()) return invalid;
            const auto& name = account.get_ref<const std::string&>();
            // The parser sees keys that differ only in case as two names; once lowered they are
            // the same host, and count refuses the second.
            if (!account_ok(name) || out.active_.count(low)) return invalid;
            // An active account must have an entry for that very host. prepare keeps the same rule
            // by setting an active account only beside its entry.
            const bool named = std::any_of(
                out.entries_.begin(), out.entries_.end(),
                [&](const Entry& e) { return same_key(e.host_key, low) && e.account_id == name; });
            if (!named) return invalid;
            out.active_[low] = name;
        }
    }
    // From here on keys and secrets are lower case, as to_text writes them. The lowered secret is
    // made apart, so the old bytes can be wiped before they are replaced.
    for (auto& e : out.entries_) {
        e.host_key = lower(e.host_key);
        std::string secret = lower(e.secret);
        sodium_memzero(e.secret.data(), e.secret.size());
        e.secret = std::move(secret);
    }
    return out;
}

Result<std::string> Bindings::to_text() const {
    store_json::Ordered list = store_json::Ordered::array();
    for (const auto& e : entries_) {
        list.push_back({{"kind", kKind},
                        {"account_id", e.account_id},
                        {"host_key", e.host_key},
                        {"secret", e.secret}});
    }
    store_json::Ordered active = store_json::Ordered::object();
    for (const auto& [key, account] : active_) active[key] = account;  // std::map: ascending bytes
    store_json::Ordered whole = {
        {"version", 1}, {"entries", std::move(list)}, {"active_by_host", std::move(active)}};
    std::string text = store_json::dump(whole);
    // The tree has its own copies of the secrets. They are wiped only after the dump, which would
    // otherwise write zero bytes.
    for (auto& e : whole["entries"]) {
        auto& secret = e["secret"].get_ref<std::string&>();
        sodium_memzero(secret.data(), secret.size());
    }
    return text;
}

// Changes the set in memory only; the caller saves it when changed is true. Both errors come
// before the first change.
Result<Prepared> Bindings::prepare(std::string_view account_id, std::string_view host_key,
                                   std::string_view secret) {
    if (!account_ok(account_id) || !hex64(host_key)) return Error{std::string(kInvalidBinding)};
    const std::string key = lower(host_key);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.account_id == account_id && same_key(e.host_key, key);
    });
    if (found != entries_.end()) {
        // Read before the assignment below, or changed would always be false. With accounts A and
        // B bound to one host and B active, preparing A gives true, and preparing A again gives
        // false. The entry keeps its stored secret both times.
        const auto active = active_for_host(key);
        const bool changed = !active || *active != account_id;
        active_[key] = std::string(account_id);
        return Prepared{*found, changed};
    }
    // Reached only for a new pair, so a full set still serves its existing entries and their
    // callers' secret is not even checked.
    if (entries_.size() >= kMaxEntries || !hex64(secret)) return Error{std::string(kUnavailable)};
    entries_.emplace_back(std::string(account_id), key, lower(secret));
    active_[key] = std::string(account_id);
    return Prepared{entries_.back(), true};
}

// The keys of active_ are lower case, so the lookup lowers its argument and takes either form.
std::optional<std::string> Bindings::active_for_host(std::string_view host_key) const {
    const auto it = active_.find(lower(host_key));
    if (it == active_.end()) return std::nullopt;
    return it->second;
}

}  // namespace engine::owner_binding
