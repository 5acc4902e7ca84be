// Book-key trust records and the remembered book version, in an in-memory keychain.
#include <gtest/gtest.h>

#include "account/client.h"
#include "offline_client.h"
#include "account/trust.h"

namespace {

using account::crypto::Key;
using account::trust::Trust;

// Holds one client with its in-memory keychain and two unrelated book keys, a_ and b_. The helpers
// plant and read the trust record of "acct" directly, so the tests can tell what is stored from
// what the client reports.
class TrustRecords : public ::testing::Test {
  protected:
    void SetUp() override { client_ = make("https://account.example/"); }
    // Also points secrets_ at the new client's store. After a second call the helpers still take
    // names from client_ but look in the other store.
    std::unique_ptr<account::Client> make(const std::string& base) {
        auto made = test_support::offline_client(base);
        secrets_ = made.secrets;
        return std::move(made.client);
    }
    // Indexing the map adds an empty item when there is none, so call this only once a record
    // exists.
    std::string record_text() { return secrets_->items[client_->trust_name("acct")]; }
    void put_record(const Key& key, int64_t version) {
        // Uses the client's own base, which has lost its trailing "/", so that the fingerprint
        // equals the one the client computes for the same key.
        secrets_->items[client_->trust_name("acct")] = account::trust::text(
            {account::trust::fingerprint(client_->api().base(), "acct", key), version});
    }
    // Empty when there is no record. The read itself must succeed, as its value is taken without a
    // check.
    std::optional<int64_t> recorded() { return client_->trusted_book_floor("acct").value(); }

    test_support::MemorySecrets* secrets_ = nullptr;
    std::unique_ptr<account::Client> client_;
    const Key a_ = account::crypto::new_key();
    const Key b_ = account::crypto::new_key();
};

TEST_F(TrustRecords, NamesAndFingerprints) {
    const std::string name = client_->trust_name("acct");
    // The 11 characters of "book-trust-" and 64 more.
    EXPECT_EQ(name.size(), 75u);
    EXPECT_EQ(name.rfind("book-trust-", 0), 0u);
    EXPECT_NE(name, client_->trust_name("acct2"));
    // The base is the trimmed one: a trailing "/" names the same service.
    EXPECT_EQ(name, account::trust::item_name("https://account.example", "acct"));
    EXPECT_NE(name, account::trust::item_name("https://other.example", "acct"));
    // Length prefixes keep "ab" + "c" apart from "a" + "bc".
    EXPECT_NE(account::trust::item_name("ab", "c"), account::trust::item_name("a", "bc"));
    const std::string f = account::trust::fingerprint("https://account.example", "acct", a_);
    EXPECT_EQ(f.size(), 64u);
    EXPECT_EQ(f.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(f, account::trust::fingerprint("https://account.example", "acct2", a_));
    EXPECT_NE(f, account::trust::fingerprint("https://account.example", "acct", b_));
    // Pins the stored text, including the order of its members.
    EXPECT_EQ(account::trust::text({f, 7}), R"({"fingerprint":")" + f + R"(","version":7})");
}

TEST_F(TrustRecords, FirstKeyIsRecordedAtTheVersionOrTheFloor) {
    struct Case {
        std::optional<std::string> remembered;
        std::optional<int64_t> version;
        std::optional<int64_t> expect;  // the recorded version, none: "damaged" and nothing written
    };
    // A first key is recorded at the given version, or at the remembered one if none is given, or
    // at 0 without either. A version below the remembered one is refused: 11 against "acct:12" is
    // "damaged", while 12 passes. What is remembered for another account does not count, so 3 is
    // recorded despite "other:12".
    for (const Case& c : {Case{std::nullopt, std::nullopt, 0}, Case{std::nullopt, 5, 5},
                          Case{"other:12", 3, 3}, Case{"acct:12", 11, std::nullopt},
                          Case{"acct:12", std::nullopt, 12}, Case{"acct:12", 12, 12},
                          Case{"acct:+3", std::nullopt, 3}, Case{std::nullopt, -1, std::nullopt}}) {
        // Removes the record of the row before; otherwise the next row would no longer test a
        // first key.
        secrets_->items.clear();
        if (c.remembered) secrets_->items["address-book-version"] = *c.remembered;
        const auto failed = client_->trust_book_key("acct", a_, c.version);
        SCOPED_TRACE(c.remembered.value_or("-") + " " +
                     (c.version ? std::to_string(*c.version) : "-"));
        if (!c.expect) {
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->code, "damaged");
            EXPECT_FALSE(recorded());
        } else {
            ASSERT_FALSE(failed);
            EXPECT_EQ(recorded(), c.expect);
        }
    }
}

TEST_F(TrustRecords, RecordOnlyGrowsAndKeepsItsKey) {
    put_record(a_, 7);
    const std::string before = record_text();
    struct Case {
        const Key* key;
        std::optional<int64_t> version;
        const char* code;  // nullptr: accepted
        int64_t after;
        bool written;
    };
    // The rows share one record and run in order. For a_, version 6 is below the recorded 7 and
    // refused, 7 or no version is accepted without a write, and 8 raises the record. b_ is refused
    // even at version 9: a higher version does not let another key in. The raising row comes last
    // because the others expect 7.
    for (const Case& c :
         {Case{&a_, 6, "damaged", 7, false}, Case{&a_, 7, nullptr, 7, false},
          Case{&a_, std::nullopt, nullptr, 7, false}, Case{&b_, std::nullopt, "damaged", 7, false},
          Case{&b_, 9, "damaged", 7, false}, Case{&a_, 8, nullptr, 8, true}}) {
        // The count is taken anew for each row, and put_record does not go through the client, so
        // the difference is what this one call wrote.
        const int writes = secrets_->writes;
        const auto failed = client_->trust_book_key("acct", *c.key, c.version);
        EXPECT_EQ(failed ? failed->code : "", c.code ? c.code : "");
        EXPECT_EQ(recorded(), c.after);
        EXPECT_EQ(secrets_->writes - writes, c.written ? 1 : 0);
    }
    EXPECT_NE(record_text(), before);
}

TEST_F(TrustRecords, UnreadableTextsAreDamaged) {
    struct Case {
        const char* remembered;
        int64_t floor;  // -1: "damaged"
    };
    // A sign is accepted as long as the number is not negative, so "+3" and "-0" pass and "-1"
    // does not. Spaces, fractions and a missing colon are damaged, as is 9223372036854775808, one
    // above INT64_MAX. Text for another account gives 0 even when its number is unreadable,
    // because it is not this account's.
    for (const Case& c :
         {Case{"acct:12", 12}, Case{"acct:+3", 3}, Case{"acct:-0", 0}, Case{"other:12", 0},
          Case{"other:x", 0}, Case{"acct:", -1}, Case{"acct:x", -1}, Case{"acct12", -1},
          Case{"acct:-1", -1}, Case{"acct: 1", -1}, Case{"acct:1.0", -1},
          Case{"acct:9223372036854775807", INT64_MAX}, Case{"acct:9223372036854775808", -1},
          Case{"acct:1:2", -1}, Case{"acct:+-1", -1}}) {
        secrets_->items["address-book-version"] = c.remembered;
        auto floor = client_->legacy_book_floor("acct");
        if (c.floor < 0) {
            EXPECT_EQ(floor.error().code, "damaged") << c.remembered;
        } else {
            EXPECT_EQ(floor.value(), c.floor) << c.remembered;
        }
    }
    const std::string sixty_four(64, 'a');
    // The defects are a version given as text, a fingerprint of 63 characters, a negative version,
    // one written as 7.0, one left out, text that is not JSON, and a version given twice.
    for (const std::string& text :
         {R"({"fingerprint":")" + sixty_four + R"(","version":"7"})",
          R"({"fingerprint":")" + sixty_four.substr(1) + R"(","version":7})",
          R"({"fingerprint":")" + sixty_four + R"(","version":-1})",
          R"({"fingerprint":")" + sixty_four + R"(","version":7.0})",
          R"({"fingerprint":")" + sixty_four + R"("})", std::string("not json"),
          R"({"fingerprint":")" + sixty_four + R"(","version":7,"version":8})"}) {
        secrets_->items[client_->trust_name("acct")] = text;
        EXPECT_EQ(client_->read_trust("acct").error().code, "damaged") << text;
        EXPECT_EQ(client_->trust_book_key("acct", a_, std::nullopt)->code, "damaged") << text;
        EXPECT_EQ(client_->seen("acct").error().code, "damaged") << text;
    }
    // The order of the members does not matter and an unknown one is ignored, so this record reads
    // like the plain one.
    secrets_->items[client_->trust_name("acct")] =
        R"({"version":7,"extra":true,"fingerprint":")" + sixty_four + "\"}";
    EXPECT_EQ(client_->read_trust("acct").value(), (Trust{sixty_four, 7}));
}

TEST_F(TrustRecords, StoreFailuresAreNetwork) {
    secrets_->read_failure = "locked";
    EXPECT_EQ(client_->read_trust("acct").error().code, "network");
    EXPECT_EQ(client_->legacy_book_floor("acct").error().code, "network");
    // Reads have to work again for the next check to get as far as the refused write. A failing
    // store is "network" in both directions, which keeps it apart from a record with bad content.
    secrets_->read_failure.reset();
    secrets_->write_failure = "denied";
    EXPECT_EQ(client_->trust_book_key("acct", a_, std::nullopt)->code, "network");
}

TEST_F(TrustRecords, OneAccountAtTwoServicesHasTwoRecords) {
    ASSERT_FALSE(client_->trust_book_key("acct", a_, 3));
    auto elsewhere = make("https://other.example");
    // Empties the second client's store, device keys included, so that the size below counts the
    // trust record alone.
    secrets_->items = {};
    ASSERT_FALSE(elsewhere->trust_book_key("acct", b_, 1));
    EXPECT_EQ(secrets_->items.size(), 1u);
    // The second client's record is not under the name that the first client uses, though the
    // account is the same. It also took b_ at version 1, regardless of the first record with a_ at
    // 3.
    EXPECT_EQ(secrets_->items.count(client_->trust_name("acct")), 0u);
}

TEST_F(TrustRecords, SeenIsTheHigherOfBoth) {
    // With neither a record nor a remembered version the answer is 0. After that the higher one
    // wins whichever side it is on: 4 alone, then the record's 9 over 4, then the remembered 11
    // over 9.
    EXPECT_EQ(client_->seen("acct").value(), 0);
    secrets_->items["address-book-version"] = "acct:4";
    EXPECT_EQ(client_->seen("acct").value(), 4);
    put_record(a_, 9);
    EXPECT_EQ(client_->seen("acct").value(), 9);
    secrets_->items["address-book-version"] = "acct:11";
    EXPECT_EQ(client_->seen("acct").value(), 11);
}

}  // namespace
