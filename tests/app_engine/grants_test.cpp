// The device grants store: grant changes and their checks, the policy revision, the access facts,
// UTC stamps and the strict file text.
#include <gtest/gtest.h>

#include "engine/grants.h"

namespace {

using engine::grants::Grants;
using engine::grants::Rights;
using engine::grants::utc_stamp;

// Checks a store of device grants in memory: grants are made with set or parsed by from_text,
// changed, and then compared as values or as JSON text. A grant is keyed by owner, host key and
// client key together, and a change must name the revision the caller last saw, with 0 standing
// for no grant yet. The policy revision and its stamp are a second counter, which set leaves alone
// and facts needs. Refusals are checked by their error string, and several tests also compare the
// store with a copy taken before the call.
const std::string kOwner = "acct_1-A";
const std::string kHost = std::string(64, 'a');
const std::string kClient = std::string(64, 'c');
const std::string kStamp = "2026-12-16T22:00:00Z";
// Policy revisions, and the grant revisions that go into facts, must stay below 2^53, the range in
// which a double still tells neighbouring whole numbers apart. The file itself may hold larger
// ones.
constexpr uint64_t kLimit = uint64_t{1} << 53;

// A well-formed key of 64 characters, padded on the left with b: client(7) is 63 times b and then
// 7. Different numbers give different keys, and none equals kClient.
std::string client(int i) {
    std::string key = std::to_string(i);
    return std::string(64 - key.size(), 'b') + key;
}

// Folds success and failure into one string, so a single comparison checks both the outcome and
// the new revision: a value of 2 reads "ok 2".
std::string error_of(const engine::Result<uint64_t>& r) {
    return r.ok() ? "ok " + std::to_string(r.value()) : r.error();
}

// Throws when the store refuses the text, so a broken fixture fails its test with that text in the
// message instead of passing for a refusal under test.
Grants store_with(const std::string& text) {
    auto read = Grants::from_text(text);
    if (!read) throw std::runtime_error("unreadable fixture: " + text);
    return std::move(read).value();
}

TEST(DeviceGrants, SetCreatesThenChangesInPlaceKeepingTheDescription) {
    Grants g;
    // Expecting revision 0 asks for a new grant, which starts at revision 1. Rights are given in
    // the order input, clipboard, files.
    EXPECT_EQ(error_of(g.set(kOwner, kHost, kClient, 0, false, {true, false, false})), "ok 1");
    ASSERT_TRUE(g.set(kOwner, kHost, client(1), 0, true, {}).ok());
    g.describe(kOwner, kHost, kClient, "Ann", "laptop", kStamp);
    // Naming the current revision 1 changes the grant and moves it to 2. Rights and the enabled
    // flag are replaced as a whole, while name, device and since stay as describe left them.
    EXPECT_EQ(error_of(g.set(kOwner, kHost, kClient, 1, true, {false, true, true})), "ok 2");
    ASSERT_EQ(g.entries().size(), 2u);
    const auto& first = g.entries()[0];
    EXPECT_EQ(first.client_key, kClient);
    EXPECT_EQ(first.rights, (Rights{false, true, true}));
    EXPECT_TRUE(first.enabled);
    EXPECT_EQ(first.name, "Ann");
    EXPECT_EQ(first.device, "laptop");
    EXPECT_EQ(first.since, kStamp);
    // Grant revisions and the policy revision are separate: set alone never gives the store a
    // policy revision.
    EXPECT_FALSE(g.policy_revision().has_value());
}

TEST(DeviceGrants, SetRefusesAndChangesNothing) {
    Grants g;
    ASSERT_TRUE(g.set(kOwner, kHost, kClient, 0, true, {}).ok());
    // The second set brings the grant to revision 2, so that the cases below can miss it from both
    // sides, with 0 and with 3.
    ASSERT_TRUE(g.set(kOwner, kHost, kClient, 1, true, {}).ok());  // revision 2
    struct Case {
        const char* name;
        std::string owner, host, client;
        uint64_t expected;
        const char* error;
    };
    // The malformed ids come with the right revision 2, so only the id can be the reason for the
    // refusal. For a triple that has no grant, any expected revision but 0 is stale, which is why
    // the other owner fails with 2 just as client(9) does with 5.
    const Case cases[] = {
        {"owner with a dot", "a.b", kHost, kClient, 2, "invalid-device-grant"},
        {"owner of 129 bytes", std::string(129, 'x'), kHost, kClient, 2, "invalid-device-grant"},
        {"empty owner", "", kHost, kClient, 2, "invalid-device-grant"},
        {"upper-case host key", kOwner, std::string(63, 'a') + "A", kClient, 2,
         "invalid-device-grant"},
        {"client key of 63", kOwner, kHost, std::string(63, 'c'), 2, "invalid-device-grant"},
        {"expected 0 for an existing grant", kOwner, kHost, kClient, 0, "device-grant-stale"},
        {"expected 3 at revision 2", kOwner, kHost, kClient, 3, "device-grant-stale"},
        {"expected 5 for no grant", kOwner, kHost, client(9), 5, "device-grant-stale"},
        {"other owner is another grant", "other", kHost, kClient, 2, "device-grant-stale"},
    };
    // One copy serves all cases, because each refusal must leave the store exactly as it was for
    // the next one.
    const Grants before = g;
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(g.set(c.owner, c.host, c.client, c.expected, false, {true, true, true})),
                  c.error)
            << c.name;
        EXPECT_EQ(g, before) << c.name;
    }
}

TEST(DeviceGrants, CapacityRefusesNewGrantsButNotChanges) {
    Grants g;
    // Keys 0 to 79 fill the store to its 80 grants, disabled ones included. The next new key is
    // refused, but client(7) can still go from revision 1 to 2, since a change adds no entry.
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(g.set(kOwner, kHost, client(i), 0, false, {}).ok());
    EXPECT_EQ(error_of(g.set(kOwner, kHost, kClient, 0, true, {})), "device-grant-capacity");
    EXPECT_EQ(error_of(g.set(kOwner, kHost, client(7), 1, true, {})), "ok 2");
}

// A stored grant may carry the highest 64-bit revision, and the expected revision matches it, so
// the refusal is not about staleness. One more would wrap to 0, the number that stands for no
// grant.
TEST(DeviceGrants, RevisionAtTheTopCannotGrow) {
    const std::string top = std::to_string(UINT64_MAX);
    Grants g = store_with(
        R"({"version":1,"entries":[{"owner":"o","host_key":")" + kHost + R"(","client_key":")" +
        kClient + R"(","rights":{"input":false,"clipboard":false,"files":false},"revision":)" +
        top + R"(,"enabled":true}]})");
    EXPECT_EQ(error_of(g.set("o", kHost, kClient, UINT64_MAX, false, {})), "device-grant-revision");
    // The refused call asked for a disabled grant, so a flag that is still set shows that nothing
    // was written before the revision check.
    EXPECT_TRUE(g.entries()[0].enabled);
}

TEST(DeviceGrants, AllowedOnlyForAnEnabledGrantOfTheExactTriple) {
    Grants g;
    ASSERT_TRUE(g.set(kOwner, kHost, kClient, 0, false, {true, false, true}).ok());
    // A disabled grant gives no rights at all, although its stored rights include input and files.
    EXPECT_FALSE(g.allowed(kOwner, kHost, kClient));
    ASSERT_TRUE(g.set(kOwner, kHost, kClient, 1, true, {true, false, true}).ok());
    EXPECT_EQ(g.allowed(kOwner, kHost, kClient), (Rights{true, false, true}));
    // Each of these three lookups differs from the grant in one part only. The last one shows that
    // keys are compared by exact case, with no folding.
    EXPECT_FALSE(g.allowed("other", kHost, kClient));
    EXPECT_FALSE(g.allowed(kOwner, std::string(64, 'b'), kClient));
    EXPECT_FALSE(g.allowed(kOwner, kHost, std::string(64, 'C')));
    EXPECT_EQ(g.revision(kOwner, kHost, kClient), 2u);
    // An unknown triple reads as revision 0, the same number that set expects for creating it.
    EXPECT_EQ(g.revision(kOwner, kHost, client(3)), 0u);
}

TEST(DeviceGrants, DescribeCutsByCharactersNotBytes) {
    Grants g;
    ASSERT_TRUE(g.set(kOwner, kHost, kClient, 0, false, {}).ok());
    std::string name;
    // 300 characters make 600 bytes. The limit is 256 characters, so 512 bytes remain; a limit
    // counted in bytes could leave fewer characters or split one in half.
    for (int i = 0; i < 300; ++i) name += "é";  // two bytes each
    const std::string since(80, '9');
    g.describe(kOwner, kHost, kClient, name, "desk", since);
    EXPECT_EQ(g.entries()[0].name, name.substr(0, 512));
    // The stamp is cut to 64 characters and is not checked as a date here: 80 nines are stored as
    // 64 nines.
    EXPECT_EQ(g.entries()[0].since, since.substr(0, 64));
    // Describing an unknown client must not create an entry, because only set may add a grant.
    g.describe(kOwner, kHost, client(1), "nobody", "x", kStamp);  // no such grant
    EXPECT_EQ(g.entries().size(), 1u);
}

TEST(DeviceGrants, ShownListsOnlyThisOwnerAndHostInOrder) {
    Grants g;
    // client(2) is made before client(1), so the list below can only match if it keeps the order
    // of creation and does not sort by key. The disabled grant is listed as well.
    ASSERT_TRUE(g.set(kOwner, kHost, client(2), 0, true, {true, false, false}).ok());
    ASSERT_TRUE(g.set("other", kHost, client(3), 0, true, {}).ok());
    ASSERT_TRUE(g.set(kOwner, kHost, client(1), 0, false, {}).ok());
    const auto shown = g.shown(kOwner, kHost);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, "g-" + client(2));
    EXPECT_TRUE(shown[0].enabled);
    EXPECT_EQ(shown[1].id, "g-" + client(1));
    EXPECT_EQ(shown[1].revision, 1u);
}

// The new revision is the higher of floor and current plus one, with a missing current counted as
// 0: current 3 and floor 10 give 11, current 7 and floor 2 give 8. The result must stay below
// 2^53, so 2^53 - 2 can still be raised and 2^53 - 1 cannot.
TEST(DeviceGrants, PolicyChangedRaisesFromTheHigherOfFloorAndCurrent) {
    struct Case {
        const char* name;
        std::optional<uint64_t> current;
        uint64_t floor;
        std::string stamp;
        std::string result;
    };
    const Case cases[] = {
        {"first change", std::nullopt, 0, kStamp, "ok 1"},
        {"floor above", 3, 10, kStamp, "ok 11"},
        {"current above", 7, 2, kStamp, "ok 8"},
        {"to the highest", kLimit - 2, 0, kStamp, "ok " + std::to_string(kLimit - 1)},
        {"past the highest", kLimit - 1, 0, kStamp, "device-policy-revision"},
        {"floor at 2^53", 1, kLimit, kStamp, "device-policy-revision"},
        {"stored at 2^53", kLimit, 0, kStamp, "device-policy-revision"},
        {"bad stamp", 1, 0, "2026-12-16 22:00:00Z", "device-policy-stamp"},
    };
    for (const auto& c : cases) {
        // The stored stamp "old" is no UTC stamp, yet the store reads it. It differs from every
        // stamp passed in, so a success must have replaced it and a refusal must have kept it.
        std::string text = R"({"version":1,"entries":[],"policy_updated_at":"old")";
        if (c.current) text += ",\"policy_revision\":" + std::to_string(*c.current);
        Grants g = store_with(text + "}");
        const Grants before = g;
        const auto r = g.policy_changed(c.floor, c.stamp);
        EXPECT_EQ(error_of(r), c.result) << c.name;
        if (r.ok()) {
            EXPECT_EQ(g.policy_revision(), r.value()) << c.name;
            EXPECT_EQ(g.policy_updated_at(), c.stamp) << c.name;
        } else {
            // Comparing whole stores covers the revision and the stamp together: neither may be
            // written when the other is refused.
            EXPECT_EQ(g, before) << c.name;
        }
    }
}

// The policy is left alone only when its revision is above 0 and not below the floor, and its
// stamp is valid. Otherwise it is raised by the rule of policy_changed: revision 5 with floor 6
// gives 7, and revision 5 without a stamp gives 6 even though the floor is 0.
TEST(DeviceGrants, EnsurePolicyFloorChangesOnlyWhatIsMissingOrLow) {
    struct Case {
        const char* name;
        std::string policy;  // members after "entries"
        uint64_t floor;
        std::string result;  // "unchanged", "changed N" or the error
    };
    const Case cases[] = {
        {"at or above the floor", R"(,"policy_revision":5,"policy_updated_at":")" + kStamp + "\"",
         4, "unchanged"},
        {"below the floor", R"(,"policy_revision":5,"policy_updated_at":")" + kStamp + "\"", 6,
         "changed 7"},
        {"without a stamp", R"(,"policy_revision":5)", 0, "changed 6"},
        {"badly stamped", R"(,"policy_revision":5,"policy_updated_at":"2023-02-29T12:00:00Z")", 0,
         "changed 6"},
        {"without a revision", "", 0, "changed 1"},
        {"revision 0", R"(,"policy_revision":0,"policy_updated_at":")" + kStamp + "\"", 0,
         "changed 1"},
        {"floor at 2^53", "", kLimit, "device-policy-revision"},
    };
    for (const auto& c : cases) {
        Grants g = store_with(R"({"version":1,"entries":[])" + c.policy + "}");
        const auto r = g.ensure_policy_floor(c.floor, kStamp);
        // A successful result holds whether anything changed. The revision is read only in the
        // changed case, where it is sure to exist.
        const std::string got = !r.ok()      ? r.error()
                                : !r.value() ? "unchanged"
                                             : "changed " + std::to_string(*g.policy_revision());
        EXPECT_EQ(got, c.result) << c.name;
    }
}

TEST(DeviceGrants, FactsOfOneOwnerWithPairsAndPassword) {
    Grants g;
    ASSERT_TRUE(g.set(kOwner, kHost, client(2), 0, true, {true, false, true}).ok());
    ASSERT_TRUE(g.set(kOwner, kHost, client(1), 0, false, {}).ok());
    ASSERT_TRUE(g.set("other", kHost, client(3), 0, true, {}).ok());
    EXPECT_FALSE(g.facts(kOwner, kHost, false, {}));  // the policy was never stamped
    // Floor 4 with no revision yet gives 5, the revision expected in the facts below.
    ASSERT_TRUE(g.policy_changed(4, kStamp).ok());
    // client(3) is in the list of pairs, but its grant belongs to the other owner, so it must not
    // show up in these facts.
    const auto facts = g.facts(kOwner, kHost, true, {client(2), client(3)});
    ASSERT_TRUE(facts);
    // Parsed JSON is compared, so member order and spacing do not matter. "view" is listed even
    // for the disabled grant without rights, and the other permissions follow from the rights.
    EXPECT_EQ(engine::grants::to_json(*facts), nlohmann::json::parse(R"({
        "v": 1, "revision": 5, "updated_at": ")" + kStamp + R"(", "common_password": true,
        "grants": {
          ")" + client(1) + R"(": {"revision": 1, "enabled": false, "perms": ["view"],
                                   "has_pair": false},
          ")" + client(2) + R"(": {"revision": 1, "enabled": true,
                                   "perms": ["view", "input", "files"], "has_pair": true}}})"));
    // The policy is stamped by now, so these two are refused for the malformed owner and the
    // upper-case host key alone.
    EXPECT_FALSE(g.facts("a.b", kHost, false, {}));
    EXPECT_FALSE(g.facts(kOwner, "A" + kHost.substr(1), false, {}));
}

TEST(DeviceGrants, FactsRefuseAStoreWithAnOutOfRangeGrantRevision) {
    // from_text accepts a grant revision of 2^53, but facts cannot carry it and gives nothing for
    // that owner rather than leaving the one grant out.
    Grants g = store_with(
        R"({"version":1,"policy_revision":1,"policy_updated_at":")" + kStamp +
        R"(","entries":[{"owner":"o","host_key":")" + kHost + R"(","client_key":")" + kClient +
        R"(","rights":{"input":false,"clipboard":false,"files":false},"revision":)" +
        std::to_string(kLimit) + R"(,"enabled":true}]})");
    EXPECT_FALSE(g.facts("o", kHost, false, {}));
    EXPECT_TRUE(g.facts("p", kHost, false, {}));  // another owner's grants are not looked at
}

TEST(DeviceGrants, UtcStamps) {
    // The calendar is checked in full: 2000 is a leap year and 1900 is not, April has 30 days, and
    // year 0 and second 60 are refused. A fraction needs one to nine digits, the Z must be upper
    // case, and a sign must not pass as a digit, as in "+024".
    const std::pair<const char*, bool> cases[] = {
        {"2024-02-29T12:00:00Z", true},   {"2024-02-29T12:00:00.123456789Z", true},
        {"2000-02-29T00:00:00.1Z", true}, {"2024-12-31T23:59:59Z", true},
        {"2023-02-29T12:00:00Z", false},  {"1900-02-29T12:00:00Z", false},
        {"0000-01-01T00:00:00Z", false},  {"2024-01-01T24:00:00Z", false},
        {"2024-01-01T00:60:00Z", false},  {"2024-01-01T00:00:60Z", false},
        {"2024-04-31T00:00:00Z", false},  {"2024-13-01T00:00:00Z", false},
        {"2024-00-01T00:00:00Z", false},  {"2024-01-00T00:00:00Z", false},
        {"2024-01-01T00:00:00.Z", false}, {"2024-01-01T00:00:00.1234567890Z", false},
        {"2024-01-01T00:00:00", false},   {"2024-01-01 00:00:00Z", false},
        {"2024-01-01T00:00:00z", false},  {"2024-01-01T00:00:0xZ", false},
        {"+024-01-01T00:00:00Z", false},  {"2024-01-01T00:00:00+0Z", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(utc_stamp(text), ok) << text;
}

// One grant as file text, at revision 3 with only input allowed. extra goes in before the closing
// brace and has to bring its own leading comma.
std::string grant_text(const std::string& extra = "", const std::string& owner = "o",
                       const std::string& client_key = kClient) {
    return R"({"owner":")" + owner + R"(","host_key":")" + kHost + R"(","client_key":")" +
           client_key +
           R"(","rights":{"input":true,"clipboard":false,"files":false},"revision":3,"enabled":true)" +
           extra + "}";
}

// A whole file around the given entries. rest follows the entries array inside the outer object,
// so it too starts with a comma.
std::string file_text(const std::string& entries, const std::string& rest = "") {
    return R"({"version":1,"entries":[)" + entries + "]" + rest + "}";
}

TEST(DeviceGrants, FileIsReadStrictly) {
    std::string eighty, many;
    for (int i = 0; i < 81; ++i)
        (i < 80 ? eighty : many) += (i ? "," : "") + grant_text("", "o", client(i));
    // Up to here many holds only the 81st grant with its leading comma. Put behind the first 80 it
    // makes a list one over the capacity.
    many = eighty + many;
    // The version must be the integer 1, so 1.0 and "1" are refused. Unknown and repeated members
    // are refused at both levels, and only white space may follow the object. Name, device and
    // since may be missing but must be strings when present. A grant revision is a whole number
    // from 1 up. The same triple may not occur twice, while another owner with the same keys is a
    // separate grant.
    const std::pair<std::string, bool> cases[] = {
        {file_text(""), true},
        {file_text(grant_text()), true},
        {file_text(eighty), true},
        {file_text(many), false},
        {R"({"version":2,"entries":[]})", false},
        {R"({"version":1.0,"entries":[]})", false},
        {R"({"version":"1","entries":[]})", false},
        {R"({"version":1})", false},
        {R"({"entries":[]})", false},
        {file_text("", R"(,"x":1)"), false},
        {file_text("", R"(,"version":1)"), false},
        {file_text("") + " \n", true},
        {file_text("") + "x", false},
        {file_text("") + "{}", false},
        {"[]", false},
        {"", false},
        {file_text(grant_text(R"(,"x":1)")), false},
        {file_text(grant_text(R"(,"enabled":true)")), false},
        {file_text(grant_text(R"(,"name":5)")), false},
        {file_text(grant_text(R"(,"name":"n","device":"d","since":"s")")), true},
        {file_text(grant_text().replace(grant_text().find("true"), 4, "1")), false},
        {file_text(grant_text().replace(grant_text().find(R"("files":false)"), 13, "")), false},
        {file_text(grant_text().replace(grant_text().find(R"("files":false)"), 13,
                                        R"("files":false,"view":true)")),
         false},
        {file_text(grant_text().replace(grant_text().find(R"(,"enabled":true)"), 15, "")), false},
        {file_text(grant_text().replace(grant_text().find("\"revision\":3"), 12, "\"revision\":0")),
         false},
        {file_text(
             grant_text().replace(grant_text().find("\"revision\":3"), 12, "\"revision\":3.0")),
         false},
        {file_text(
             grant_text().replace(grant_text().find("\"revision\":3"), 12, "\"revision\":-3")),
         false},
        {file_text(
             grant_text().replace(grant_text().find("\"revision\":3"), 12, "\"revision\":1e1")),
         false},
        {file_text(grant_text("", "a.b")), false},
        {file_text(grant_text("", std::string(129, 'x'))), false},
        {file_text(grant_text("", "o", std::string(63, 'c') + "C")), false},
        {file_text(grant_text() + "," + grant_text()), false},
        {file_text(grant_text() + "," + grant_text("", "p")), true},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(Grants::from_text(text).ok(), ok) << text;
}

TEST(DeviceGrants, LenientPolicyMembersAndMissingTexts) {
    // A policy revision of the wrong kind reads as none and does not spoil the file, unlike a bad
    // member of a grant. 18446744073709551616 is one past the 64-bit range and is dropped; one
    // less is kept, although policy_changed could not raise it.
    const std::pair<std::string, std::optional<uint64_t>> revisions[] = {
        {"null", std::nullopt},
        {"-1", std::nullopt},
        {"\"5\"", std::nullopt},
        {"2.5", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"18446744073709551615", UINT64_MAX},
        {"7", 7},
    };
    for (const auto& [value, expected] : revisions) {
        auto g = Grants::from_text(file_text("", ",\"policy_revision\":" + value));
        ASSERT_TRUE(g.ok()) << value;
        EXPECT_EQ(g.value().policy_revision(), expected) << value;
    }
    auto numbered = Grants::from_text(file_text(grant_text(), R"(,"policy_updated_at":5)"));
    ASSERT_TRUE(numbered.ok());
    // A stamp that is not a string reads as empty, and so does the name of a grant that has none.
    EXPECT_EQ(numbered.value().policy_updated_at(), "");
    EXPECT_EQ(numbered.value().entries()[0].name, "");
}

TEST(DeviceGrants, WrittenCompactlyInOrderAndReadBackEqual) {
    Grants g;
    ASSERT_TRUE(g.set(kOwner, kHost, kClient, 0, true, {true, false, true}).ok());
    g.describe(kOwner, kHost, kClient, "Ann \"A\"", "Ann's laptop", kStamp);
    // A store without a policy writes neither policy member, instead of writing null or 0.
    EXPECT_EQ(Grants().to_text().value(), R"({"version":1,"entries":[]})");
    ASSERT_TRUE(g.policy_changed(0, kStamp).ok());
    const std::string text = g.to_text().value();
    // The exact text is compared, so this fixes the member order, the missing spaces and the
    // escaped quotes in the name. A change to any of them alters the stored format.
    EXPECT_EQ(text, R"({"version":1,"entries":[{"owner":")" + kOwner + R"(","host_key":")" + kHost +
                        R"(","client_key":")" + kClient +
                        R"(","rights":{"input":true,"clipboard":false,"files":true},"revision":1,)"
                        R"("enabled":true,"name":"Ann \"A\"","device":"Ann's laptop","since":")" +
                        kStamp + R"("}],"policy_revision":1,"policy_updated_at":")" + kStamp +
                        R"("})");
    EXPECT_EQ(Grants::from_text(text).value(), g);
}

}  // namespace
