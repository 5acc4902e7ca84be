// The device grants store's operations: grant changes, the policy revision and the access facts.
#include "engine/grants.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"

namespace engine::grants {
namespace {

// Covers from up to but not including to; the caller must have checked that to is within the text.
bool digits(std::string_view text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// Expects digits only, which utc_stamp has checked by then; four of them reach 9999 at most, so
// nothing overflows.
unsigned number(std::string_view text, size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
    return v;
}

// The month must be 1 to 12, or the table is read out of bounds; utc_stamp tests it earlier in the
// same condition. 2024 and 2000 are leap years, 1900 is not.
unsigned month_days(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The first `count` Unicode scalar values of the text (ill-formed bytes count as U+FFFD each).
std::string first_scalars(std::string_view text, size_t count) {
    const std::string clean = base::lossy_utf8(text);
    size_t at = 0;
    // Counts lead bytes and skips continuation bytes (10xxxxxx), stopping at the lead byte after
    // the last wanted character, so none is cut in half. For "aéb" and a count of 2 it stops at
    // "b", byte 3, and keeps "aé".
    for (size_t seen = 0; at < clean.size(); ++at) {
        const auto byte = static_cast<unsigned char>(clean[at]);
        if ((byte & 0xC0) != 0x80 && seen++ == count) break;
    }
    return clean.substr(0, at);
}

bool policy_sound(const std::optional<uint64_t>& revision, const std::string& stamp) {
    return revision && *revision >= 1 && *revision < kRevisionLimit && utc_stamp(stamp);
}

}  // namespace

std::vector<std::string> permissions(const Rights& rights) {
    std::vector<std::string> out{"view"};
    if (rights.input) out.emplace_back("input");
    if (rights.clipboard) out.emplace_back("clipboard");
    if (rights.files) out.emplace_back("files");
    return out;
}

nlohmann::json to_json(const AccessFacts& facts) {
    // Starts as an object so that a host without grants gives {} and not null.
    nlohmann::json grants = nlohmann::json::object();
    for (const auto& [key, g] : facts.grants) {
        grants[key] = {{"revision", g.revision},
                       {"enabled", g.enabled},
                       {"perms", g.perms},
                       {"has_pair", g.has_pair}};
    }
    return {{"v", facts.v},
            {"revision", facts.revision},
            {"updated_at", facts.updated_at},
            {"common_password", facts.common_password},
            {"grants", std::move(grants)}};
}

bool owner_ok(std::string_view owner) {
    if (owner.empty() || owner.size() > 128) return false;
    return std::all_of(owner.begin(), owner.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

bool key_ok(std::string_view key) {
    return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool utc_stamp(std::string_view t) {
    // The length comes first because the fixed positions after it are read without a bounds check.
    if (t.size() < 20 || t.size() > 30 || t[4] != '-' || t[7] != '-' || t[10] != 'T' ||
        t[13] != ':' || t[16] != ':' || t.back() != 'Z')
        return false;
    for (size_t i : {0, 5, 8, 11, 14, 17}) {
        if (!digits(t, i, i + (i == 0 ? 4 : 2))) return false;
    }
    // 20 characters mean no fraction. 21 would leave a point without digits and is refused; 22
    // holds one digit and 30 holds nine.
    if (t.size() != 20 && (t.size() < 22 || t[19] != '.' || !digits(t, 20, t.size() - 1)))
        return false;
    // Rejects what has the right shape but is no real time, such as 30 February, year 0000 or a
    // leap second written as :60.
    const unsigned year = number(t, 0, 4), month = number(t, 5, 2), day = number(t, 8, 2);
    return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= month_days(year, month) &&
           number(t, 11, 2) <= 23 && number(t, 14, 2) <= 59 && number(t, 17, 2) <= 59;
}

// The pointer goes into entries_ and is lost when an entry is added. Being const, it is turned
// into an index by set and describe to get at the entry for writing.
const Grant* Grants::find(std::string_view owner, std::string_view host_key,
                          std::string_view client_key) const {
    for (const auto& g : entries_) {
        if (g.owner == owner && g.host_key == host_key && g.client_key == client_key) return &g;
    }
    return nullptr;
}

Result<uint64_t> Grants::set(std::string_view owner, std::string_view host_key,
                             std::string_view client_key, uint64_t expected, bool enabled,
                             Rights rights) {
    if (!owner_ok(owner) || !key_ok(host_key) || !key_ok(client_key))
        return Error{std::string(kInvalidGrant)};
    // The expected revision guards against lost changes: of two callers who both read revision 3,
    // the first gets 4 and the second, still sending 3, gets the stale error.
    if (const Grant* found = find(owner, host_key, client_key)) {
        if (expected != found->revision) return Error{std::string(kStale)};
        // One more would wrap to 0, the value that stands for no grant.
        if (found->revision == std::numeric_limits<uint64_t>::max())
            return Error{std::string(kGrantRevision)};
        auto& g = entries_[static_cast<size_t>(found - entries_.data())];
        g.rights = rights;
        g.enabled = enabled;
        g.revision = expected + 1;
        return g.revision;
    }
    // A caller who expects a revision has seen a grant that is no longer here. The capacity below
    // limits new grants only; a full store of 80 can still change those it has.
    if (expected != 0) return Error{std::string(kStale)};
    if (entries_.size() >= kMaxGrants) return Error{std::string(kCapacity)};
    // The values follow the field order of Grant. The last three, name, device and since, stay
    // empty until describe fills them.
    entries_.push_back(Grant{std::string(owner),
                             std::string(host_key),
                             std::string(client_key),
                             rights,
                             1,
                             enabled,
                             {},
                             {},
                             {}});
    return uint64_t{1};
}

void Grants::describe(std::string_view owner, std::string_view host_key,
                      std::string_view client_key, std::string_view name, std::string_view device,
                      std::string_view since) {
    const Grant* found = find(owner, host_key, client_key);
    if (found == nullptr) return;
    auto& g = entries_[static_cast<size_t>(found - entries_.data())];
    g.name = first_scalars(name, 256);
    g.device = first_scalars(device, 256);
    g.since = first_scalars(since, 64);
}

uint64_t Grants::revision(std::string_view owner, std::string_view host_key,
                          std::string_view client_key) const {
    const Grant* found = find(owner, host_key, client_key);
    return found ? found->revision : 0;
}

std::optional<Rights> Grants::allowed(std::string_view owner, std::string_view host_key,
                                      std::string_view client_key) const {
    // Does not use find, which stops at the first entry of the triple even when it is disabled;
    // here disabled entries are passed over.
    for (const auto& g : entries_) {
        if (g.enabled && g.owner == owner && g.host_key == host_key && g.client_key == client_key)
            return g.rights;
    }
    return std::nullopt;
}

std::vector<View> Grants::shown(std::string_view owner, std::string_view host_key) const {
    std::vector<View> out;
    for (const auto& g : entries_) {
        if (g.owner != owner || g.host_key != host_key) continue;
        out.push_back(
            View{"g-" + g.client_key, g.name, g.device, g.since, g.revision, g.rights, g.enabled});
    }
    return out;
}

std::optional<AccessFacts> Grants::facts(std::string_view owner, std::string_view host_key,
                                         bool common_password,
                                         const std::set<std::string>& paired_keys) const {
    // An unsound store gives no facts at all, not partial ones.
    if (version_ != 1 || entries_.size() > kMaxGrants || !owner_ok(owner) || !key_ok(host_key) ||
        !policy_sound(policy_revision_, policy_updated_at_))
        return std::nullopt;
    AccessFacts out;
    out.revision = *policy_revision_;
    out.updated_at = policy_updated_at_;
    out.common_password = common_password;
    for (const auto& g : entries_) {
        if (g.owner != owner || g.host_key != host_key) continue;
        // Stricter than set, which counts on up to the full 64 bits: the facts need revisions
        // below 2^53. One unsound grant of this owner and host withholds them all; grants of
        // others are not looked at.
        if (!key_ok(g.client_key) || g.revision == 0 || g.revision >= kRevisionLimit)
            return std::nullopt;
        // paired_keys is searched byte for byte, so its keys must be lower-case hex like the
        // client key.
        AccessGrantFacts facts{g.revision, g.enabled, permissions(g.rights),
                               paired_keys.count(g.client_key) > 0};
        // A second entry with the same client key fails to insert and ends in no facts, so that
        // neither of the two is picked silently.
        if (!out.grants.emplace(g.client_key, std::move(facts)).second) return std::nullopt;
    }
    return out;
}

// With floor 10 and current 7 the result is 11. Both members are assigned only after all checks,
// so a failure leaves revision and stamp as they were.
Result<uint64_t> Grants::policy_changed(uint64_t floor, std::string_view stamp) {
    const uint64_t current = policy_revision_.value_or(0);
    if (floor >= kRevisionLimit || current >= kRevisionLimit)
        return Error{std::string(kPolicyRevision)};
    if (!utc_stamp(stamp)) return Error{std::string(kPolicyStamp)};
    const uint64_t m = std::max(floor, current);
    // Keeps the new value below the limit too: 2^53 - 2 can still be raised once, 2^53 - 1 cannot.
    if (m >= kRevisionLimit - 1) return Error{std::string(kPolicyRevision)};
    policy_revision_ = m + 1;
    policy_updated_at_ = std::string(stamp);
    return m + 1;
}

// False means nothing changed, true that the store now differs. At revision 5, floor 5 changes
// nothing and floor 6 gives 7; a bad stamp at 5 with floor 3 gives 6. A stored revision of 2^53 or
// more ends in policy_changed's error.
Result<bool> Grants::ensure_policy_floor(uint64_t floor, std::string_view stamp) {
    if (floor >= kRevisionLimit) return Error{std::string(kPolicyRevision)};
    if (policy_sound(policy_revision_, policy_updated_at_) && *policy_revision_ >= floor)
        return false;
    auto changed = policy_changed(floor, stamp);
    if (!changed) return Error{changed.error()};
    return true;
}

}  // namespace engine::grants
