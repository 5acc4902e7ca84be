// The text of "device-grants.json": written compactly in a fixed member order, read strictly (an
// unknown, repeated or mistyped member anywhere refuses the whole file).
#include <algorithm>

#include "engine/grants.h"
#include "engine/store_json.h"

namespace engine::grants {
namespace {

using store_json::Json;

// Checks names, not presence: an empty object passes, so a required member has to be caught by the
// reader of that member.
bool only_members(const Json& object, std::initializer_list<std::string_view> allowed) {
    if (!object.is_object()) return false;
    for (const auto& [name, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
    }
    return true;
}

// Writes out only on success. There is no conversion: 1 or "true" is refused just as a missing
// member is.
bool bool_member(const Json& object, const char* name, bool& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// A whole non-negative number that fits 64 bits (a fraction or an exponent reads as a float).
bool count_member(const Json& object, const char* name, uint64_t& out) {
    const auto it = object.find(name);
    // The parser keeps -1 as signed and 1.0 as a float, and reads 18446744073709551616, one past
    // the 64-bit range, as a float too. This one test therefore refuses all three.
    if (it == object.end() || !it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
}

// Missing reads as empty; present, it must be a string.
bool optional_text(const Json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    // Leaves out as the caller made it, so in grant_of an absent member stays the empty string of
    // a fresh Grant.
    if (it == object.end()) return true;
    return store_json::string_member(object, name, out);
}

std::optional<Rights> rights_of(const Json& o) {
    Rights r;
    // All three rights have to be spelled out. A missing one refuses the object instead of quietly
    // counting as false.
    if (!only_members(o, {"input", "clipboard", "files"}) || !bool_member(o, "input", r.input) ||
        !bool_member(o, "clipboard", r.clipboard) || !bool_member(o, "files", r.files))
        return std::nullopt;
    return r;
}

std::optional<Grant> grant_of(const Json& o) {
    if (!only_members(o, {"owner", "host_key", "client_key", "rights", "revision", "enabled",
                          "name", "device", "since"}))
        return std::nullopt;
    Grant g;
    const auto rights = o.find("rights");
    // Only the presence of rights is tested in this chain. That has to come before the iterator is
    // dereferenced for rights_of below.
    if (!store_json::string_member(o, "owner", g.owner) ||
        !store_json::string_member(o, "host_key", g.host_key) ||
        !store_json::string_member(o, "client_key", g.client_key) || rights == o.end() ||
        !count_member(o, "revision", g.revision) || !bool_member(o, "enabled", g.enabled) ||
        !optional_text(o, "name", g.name) || !optional_text(o, "device", g.device) ||
        !optional_text(o, "since", g.since))
        return std::nullopt;
    const auto r = rights_of(*rights);
    if (!r) return std::nullopt;
    g.rights = *r;
    return g;
}

// What makes two grants the same entry: owner, host key and client key. Rights, revision, the
// enabled flag and the descriptive texts play no part.
bool same_triple(const Grant& a, const Grant& b) {
    return a.owner == b.owner && a.host_key == b.host_key && a.client_key == b.client_key;
}

}  // namespace

// Fills a local Grants and returns it only after the last check, so a bad entry near the end never
// yields a partly loaded list. Each refusal gives the same error, without saying which member
// caused it.
Result<Grants> Grants::from_text(std::string_view text) {
    const Error invalid{std::string(kInvalidGrants)};
    const auto value = store_json::parse(text);
    if (!value ||
        !only_members(*value, {"version", "entries", "policy_revision", "policy_updated_at"}))
        return invalid;
    uint64_t version = 0;
    const auto entries = value->find("entries");
    // The size cap is tested before the loop, which also bounds the pairwise duplicate search
    // there.
    if (!count_member(*value, "version", version) || version != 1 || entries == value->end() ||
        !entries->is_array() || entries->size() > kMaxGrants)
        return invalid;
    Grants out;
    for (const auto& element : *entries) {
        auto g = grant_of(element);
        // count_member accepts 0, so the rule that an entry's revision starts at 1 has to be kept
        // here.
        if (!g || !owner_ok(g->owner) || !key_ok(g->host_key) || !key_ok(g->client_key) ||
            g->revision == 0)
            return invalid;
        // Compares with the entries accepted so far. Two entries with the same triple but
        // revisions 1 and 2 refuse the whole text; the higher revision does not win.
        const bool repeated = std::any_of(out.entries_.begin(), out.entries_.end(),
                                          [&](const Grant& e) { return same_triple(e, *g); });
        if (repeated) return invalid;
        out.entries_.push_back(std::move(*g));
    }
    // The two policy members are lenient: a value of another kind counts as absent.
    uint64_t revision = 0;
    // A revision of 0 is kept here, unlike in an entry. With "7" or -7 the member stays unset and
    // the rest of the file still loads.
    if (count_member(*value, "policy_revision", revision)) out.policy_revision_ = revision;
    if (const auto stamp = value->find("policy_updated_at");
        stamp != value->end() && stamp->is_string())
        out.policy_updated_at_ = stamp->get<std::string>();
    return out;
}

Result<std::string> Grants::to_text() const {
    store_json::Ordered list = store_json::Ordered::array();
    for (const auto& g : entries_) {
        store_json::Ordered rights = {{"input", g.rights.input},
                                      {"clipboard", g.rights.clipboard},
                                      {"files", g.rights.files}};
        // name, device and since are written even when empty; only the reader treats them as
        // optional.
        list.push_back({{"owner", g.owner},
                        {"host_key", g.host_key},
                        {"client_key", g.client_key},
                        {"rights", std::move(rights)},
                        {"revision", g.revision},
                        {"enabled", g.enabled},
                        {"name", g.name},
                        {"device", g.device},
                        {"since", g.since}});
    }
    store_json::Ordered whole = {{"version", version_}, {"entries", std::move(list)}};
    // Tests whether a revision is present, not its value, so a stored 0 is written back and
    // survives a round trip.
    if (policy_revision_) whole["policy_revision"] = *policy_revision_;
    if (!policy_updated_at_.empty()) whole["policy_updated_at"] = policy_updated_at_;
    // The JSON library's dump throws by default on text that is not valid UTF-8. Catching it here
    // gives the caller an ordinary error result, the same one from_text uses.
    try {
        return store_json::dump(whole);
    } catch (const nlohmann::json::exception&) {
        return Error{std::string(kInvalidGrants)};
    }
}

}  // namespace engine::grants
