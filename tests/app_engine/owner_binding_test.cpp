// The owner bindings store: the strict file rules, lower-casing, prepare and the active account.
#include <gtest/gtest.h>

#include "engine/owner_binding.h"

namespace {

using engine::owner_binding::Bindings;

// Feeds hand-built JSON to Bindings::from_text, checks what is held and what to_text writes, then
// changes stores through prepare. Building the text by hand allows files the writer would not
// produce, such as repeated members or a version given as text. Reading gives a complete store or
// one error code, with no partial result. prepare works in place and returns the entry with a flag
// telling whether the store changed, which a caller can use to decide on saving. The constants
// contain upper-case letters so that lower-casing shows.
const std::string kKey = std::string(32, 'a') + std::string(32, 'B');  // mixed case
const std::string kKeyLower = std::string(32, 'a') + std::string(32, 'b');
const std::string kSecret = std::string(64, 'E');

// The arguments go into the text unescaped, so quotes or backslashes in them would break the JSON.
// extra is placed before the closing brace and has to bring its own leading comma.
std::string entry(const std::string& account, const std::string& key = kKey,
                  const std::string& secret = kSecret, const std::string& extra = "") {
    return "{\"kind\":\"owner-discovery-v1\",\"account_id\":\"" + account + "\",\"host_key\":\"" +
           key + "\",\"secret\":\"" + secret + "\"" + extra + "}";
}

// version is raw JSON text, which lets a case pass "\"1\"" to get a string instead of a number.
// rest follows the entries array and needs a leading comma, like extra.
std::string file(const std::string& entries, const std::string& rest = "",
                 const std::string& version = "1") {
    return "{\"version\":" + version + ",\"entries\":[" + entries + "]" + rest + "}";
}

// The account names differ because the same account and host key twice would be refused, which
// would hide the limit of 32 that the callers test.
std::string many(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + entry("acct" + std::to_string(i));
    return out;
}

TEST(OwnerBindings, FileIsReadStrictly) {
    const std::string other = std::string(64, 'd');
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Keys are compared after lower-casing, so two spellings of one key collide. In
    // active_by_host, two spellings are refused while an exact repeat keeps the last value; at the
    // top level an exact repeat is refused. For the other kind, the replaced text starts at offset
    // 9, after {"kind":", and is 18 characters long.
    const Case cases[] = {
        {"minimal", file(""), true},
        {"active_by_host absent", file(entry("ann")), true},
        {"version 2", file("", "", "2"), false},
        {"version negative", file("", "", "-1"), false},
        {"version as text", file("", "", "\"1\""), false},
        {"32 entries", file(many(32)), true},
        {"33 entries", file(many(33)), false},
        {"unknown member", file("", ",\"x\":1"), false},
        {"unknown member in an entry", file(entry("ann", kKey, kSecret, ",\"x\":1")), false},
        {"member given twice", file("", ",\"version\":1"), false},
        {"entries missing", "{\"version\":1}", false},
        {"other kind", file(entry("ann").replace(9, 18, "owner-discovery-v2")), false},
        {"account of 128 bytes", file(entry(std::string(128, 'x'))), true},
        {"account of 129 bytes", file(entry(std::string(129, 'x'))), false},
        {"empty account", file(entry("")), false},
        {"account with a dot", file(entry("a.b")), false},
        {"account with a space", file(entry("a b")), false},
        {"host key of 63 digits", file(entry("ann", kKey.substr(1))), false},
        {"secret not hex", file(entry("ann", kKey, "z" + kSecret.substr(1))), false},
        {"same account and key in another case", file(entry("ann") + "," + entry("ann", kKeyLower)),
         false},
        {"same key for two accounts", file(entry("ann") + "," + entry("bob", kKeyLower)), true},
        {"active names an entry",
         file(entry("ann"), ",\"active_by_host\":{\"" + kKey + "\":\"ann\"}"), true},
        {"active names an account without that key",
         file(entry("ann") + "," + entry("bob", other),
              ",\"active_by_host\":{\"" + kKey + "\":\"bob\"}"),
         false},
        {"active key in two cases",
         file(entry("ann"),
              ",\"active_by_host\":{\"" + kKey + "\":\"ann\",\"" + kKeyLower + "\":\"ann\"}"),
         false},
        {"active key twice in one form keeps the last",
         file(entry("ann") + "," + entry("bob"),
              ",\"active_by_host\":{\"" + kKey + "\":\"ann\",\"" + kKey + "\":\"bob\"}"),
         true},
        {"active key not hex", file(entry("ann"), ",\"active_by_host\":{\"xyz\":\"ann\"}"), false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = Bindings::from_text(c.text);
        EXPECT_EQ(read.ok(), c.ok);
        // One code covers the refusals in the table, whether the JSON is broken or a rule is
        // violated.
        if (!read.ok()) {
            EXPECT_EQ(read.error(), "invalid-owner-bindings");
        }
    }
    // The table shows just that this text is accepted. Reading it again shows which of the two
    // values won.
    const auto last = Bindings::from_text(
        file(entry("ann") + "," + entry("bob"),
             ",\"active_by_host\":{\"" + kKey + "\":\"ann\",\"" + kKey + "\":\"bob\"}"));
    EXPECT_EQ(last.value().active_for_host(kKey), "bob");
}

TEST(OwnerBindings, HeldAndWrittenInLowerCase) {
    const auto read =
        Bindings::from_text(file(entry("Ann"), ",\"active_by_host\":{\"" + kKey + "\":\"Ann\"}"));
    ASSERT_TRUE(read.ok());
    const auto& b = read.value();
    EXPECT_EQ(b.entries().at(0).host_key, kKeyLower);
    EXPECT_EQ(b.entries().at(0).secret, std::string(64, 'e'));
    // Keys and secrets are lower-cased, but the account id keeps its letter case.
    EXPECT_EQ(b.entries().at(0).account_id, "Ann");
    EXPECT_EQ(b.active_for_host(kKeyLower), "Ann");
    // The key is built as 32 times "A" and then 32 times "b", the reverse mix of kKey. It finds
    // the entry because the lookup lower-cases its argument as well.
    EXPECT_EQ(b.active_for_host(std::string(64, 'A').replace(32, 32, std::string(32, 'b'))), "Ann");
    // A text that is no key gives the same empty answer as a key without an active account.
    EXPECT_EQ(b.active_for_host("not a key"), std::nullopt);
    // Compared as a whole string, so member order and the absence of white space are part of the
    // format.
    EXPECT_EQ(b.to_text().value(),
              "{\"version\":1,\"entries\":[{\"kind\":\"owner-discovery-v1\",\"account_id\":\"Ann\","
              "\"host_key\":\"" +
                  kKeyLower + "\",\"secret\":\"" + std::string(64, 'e') +
                  "\"}],\"active_by_host\":{\"" + kKeyLower + "\":\"Ann\"}}");
    // Without active_by_host, an empty object is written.
    EXPECT_EQ(Bindings().to_text().value(), "{\"version\":1,\"entries\":[],\"active_by_host\":{}}");
    // Active members go out in ascending byte order of the key.
    Bindings two;
    // The larger key is added first, so insertion order would put "z" before "y".
    ASSERT_TRUE(two.prepare("z", std::string(64, 'f'), kSecret).ok());
    ASSERT_TRUE(two.prepare("y", std::string(64, '1'), kSecret).ok());
    const std::string text = two.to_text().value();
    // A key followed directly by ":" and an account occurs just in active_by_host, as in the
    // entries the secret member comes next. The search therefore skips the entries.
    EXPECT_LT(text.find(std::string(64, '1') + "\":\"y\""),
              text.find(std::string(64, 'f') + "\":\"z\""));
}

TEST(OwnerBindings, PrepareAddsOrActivatesAndChecksFirst) {
    Bindings b;
    auto made = b.prepare("ann", kKey, kSecret);
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(made.value().changed);
    EXPECT_EQ(made.value().entry.host_key, kKeyLower);
    EXPECT_EQ(made.value().entry.secret, std::string(64, 'e'));

    // For an account and key already held, the given secret is not examined and the stored one is
    // returned. "ann" is active already, so nothing changed.
    auto again = b.prepare("ann", kKeyLower, "not a secret");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.value().changed);
    EXPECT_EQ(again.value().entry.secret, std::string(64, 'e'));

    // "bob" gets an entry of his own for the same host key and takes over as active.
    ASSERT_TRUE(b.prepare("bob", kKey, std::string(64, '2')).ok());
    EXPECT_EQ(b.active_for_host(kKey), "bob");
    auto back = b.prepare("ann", kKey, kSecret);
    ASSERT_TRUE(back.ok());
    // No entry is added this time, yet the active account moves from "bob" back to "ann", and that
    // counts as a change to be saved.
    EXPECT_TRUE(back.value().changed);
    EXPECT_EQ(b.active_for_host(kKey), "ann");

    // A copy to compare with, since prepare edits in place and a refusal must not leave half of a
    // change behind.
    const Bindings before = b;
    struct Case {
        const char* name;
        std::string account, key, secret, error;
    };
    // "cy" holds no entry yet, so the secret matters in the last case. A malformed account or host
    // key gives "invalid-owner-binding"; a bad secret for a new entry gives
    // "owner-binding-unavailable".
    const Case refusals[] = {
        {"bad account", "a.b", kKey, kSecret, "invalid-owner-binding"},
        {"bad host key", "cy", kKey.substr(2), kSecret, "invalid-owner-binding"},
        {"new binding with a bad secret", "cy", kKey, "short", "owner-binding-unavailable"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const auto r = b.prepare(c.account, c.key, c.secret);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(b, before);
    }

    auto full = Bindings::from_text(file(many(32))).value();
    const Bindings full_before = full;
    const auto refused = full.prepare("newcomer", kKey, kSecret);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "owner-binding-unavailable");
    EXPECT_EQ(full, full_before);
    // A full store still accepts "acct5", which is among the 32 entries: it is made active and
    // needs no further place. Its unusable secret is ignored as above.
    EXPECT_TRUE(full.prepare("acct5", kKey, "ignored").ok());
}

}  // namespace
