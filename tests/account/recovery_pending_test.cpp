// The pending recovery record in the secret store: its item name, sealing, read-back and every
// defect that makes it "damaged".
#include <gtest/gtest.h>

#include "account/b64_field.h"
#include "account/client.h"
#include "account/labels.h"
#include "offline_client.h"
#include "account/recovery.h"
#include "base/hkdf.h"

namespace {

using account::crypto::Key;
using account::crypto::Recovery;
using account::recovery::Pending;

// A secret store that takes every write and reads back something else.
class ForgetfulSecrets final : public account::Secrets {
  public:
    // An empty answer stands for an item that is not there; a set one is returned for whatever
    // name is asked.
    std::optional<std::string> answer;
    std::optional<std::string> get(std::string_view) override { return answer; }
    // Reports present or absent and no store failure, so a write checked against this store fails
    // on the content read back, not on the read itself.
    account::SecretRead get_checked(std::string_view) override {
        return answer ? account::SecretRead::present(*answer) : account::SecretRead::absent();
    }
    // The default result counts as a successful write, as the last check of
    // WritesCountOnlyWhenTheyReadBack needs: there a null record is written through this store and
    // accepted.
    account::SecretWrite set(std::string_view, std::string_view) override { return {}; }
    void remove(std::string_view) override {}
};

// Gives each test a fresh offline client, its in-memory store, one book key and one recovery key.
// Tests go through the client to write and read, and through secrets_ to plant or inspect the
// stored text directly.
class PendingRecovery : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = test_support::offline_client();
        secrets_ = made.secrets;
        client_ = std::move(made.client);
    }
    // Wraps the given book key under the recovery key, so the record passes the reader's check
    // that the wrap opens to the key it is read with. previous is filled with 64 characters so
    // that the round trip covers it too; confirmed keeps its default.
    Pending record(const Key& book_key, const Recovery& recovery) {
        Pending p;
        p.key = recovery.text();
        p.wrapped_key = recovery.wrap(book_key);
        p.previous = std::string(64, 'c');
        return p;
    }
    // Stores text as the record's JSON, sealed as the client seals its records.
    void store_json(const std::string& text, const Key& book_key) {
        // The context is sealed along with the text and must be the one the client computes for
        // "acct". With another one the box would not open, and the cases expected to read well
        // would fail too.
        const auto context = client_->recovery_context("acct");
        account::crypto::Key sealing;
        // The sealing key is derived from the book key under the recovery handoff label; the book
        // key itself does not seal the record. A failed ASSERT here leaves this helper but not the
        // test that called it.
        ASSERT_TRUE(base::hkdf_sha256(sealing.mutable_bytes(), {}, book_key.bytes(),
                                      account::labels::bytes(account::labels::kRecoveryHandoff)));
        const auto box = account::crypto::seal(
            sealing, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, context);
        // The store holds text, so the sealed bytes go in as base64. Writing the item directly
        // replaces an earlier record without the checks of write_pending_recovery.
        secrets_->items[client_->recovery_name("acct")] = account::api::b64(box);
    }
    // Unwraps twice, first the result and then the optional record in it, so it may be used just
    // where a record is known to be stored and readable.
    Pending read_back_as(const Key& key) {
        return *client_->read_pending_recovery("acct", key).value();
    }
    // Folds the outcomes into one string: "record" for a record, "none" for a good read that found
    // none, and otherwise the error code, such as "damaged" or "network".
    std::string failure_of_read(const Key& key) {
        auto read = client_->read_pending_recovery("acct", key);
        return read.ok() ? (read.value() ? "record" : "none") : read.error().code;
    }

    test_support::MemorySecrets* secrets_ = nullptr;
    std::unique_ptr<account::Client> client_;
    const Key book_ = account::crypto::new_key();
    const Recovery recovery_ = Recovery::generate();
};

TEST_F(PendingRecovery, ItemNames) {
    const std::string name = client_->recovery_name("acct");
    EXPECT_EQ(name.size(), std::string("book-recovery-pending-").size() + 64);
    EXPECT_EQ(name.rfind("book-recovery-pending-", 0), 0u);
    // 22 is the length of the "book-recovery-pending-" prefix; the 64 characters after it must be
    // lower-case hex digits.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 22), std::string::npos);
    EXPECT_NE(name, client_->recovery_name("acct2"));
    // The service's address goes into the name as well as the account, so one account at two
    // services has two items.
    EXPECT_NE(name, account::recovery::item_name("https://other.example", "acct"));
    // The sum is 73 bytes. The last term is the length of "acct", which the context carries as it
    // stands.
    EXPECT_EQ(client_->recovery_context("acct").size(), 30u + 8 + 23 + 8 + 4);
}

TEST_F(PendingRecovery, RoundTripOnlyUnderTheSameBookKey) {
    const Pending written = record(book_, recovery_);
    // The write returns an optional error, so false means that it succeeded.
    ASSERT_FALSE(client_->write_pending_recovery("acct", book_, &written));
    EXPECT_EQ(read_back_as(book_), written);
    const std::string stored = secrets_->items[client_->recovery_name("acct")];
    EXPECT_EQ(stored.find(written.key), std::string::npos);  // sealed, not in the clear
    // A wrong book key gives the same code as a malformed record; the caller cannot tell the two
    // apart.
    EXPECT_EQ(failure_of_read(account::crypto::new_key()), "damaged");
    // Sealed under this book key, but for another account's item.
    secrets_->items[client_->recovery_name("other")] = stored;
    // The box is whole and the key is right, but the reader computes the context for "other" while
    // the box was sealed with the one for "acct", so it does not open.
    auto other = client_->read_pending_recovery("other", book_);
    EXPECT_EQ(other.error().code, "damaged");
}

TEST_F(PendingRecovery, NoneAndNull) {
    EXPECT_EQ(failure_of_read(book_), "none");
    // A null record is stored as the plain text "null" and not sealed. The item stays in place,
    // and reading it gives the same "none" as an item that was not written.
    ASSERT_FALSE(client_->write_pending_recovery("acct", book_, nullptr));
    EXPECT_EQ(secrets_->items[client_->recovery_name("acct")], "null");
    EXPECT_EQ(failure_of_read(book_), "none");
}

TEST_F(PendingRecovery, DefectsAreDamaged) {
    const std::string key = recovery_.text();
    const std::string wrap = account::api::b64(recovery_.wrap(book_));
    // This wrap opens under the recovery key but yields a different book key. It shows that the
    // reader compares the unwrapped key with the one it was given and does not stop at a
    // successful unwrap.
    const std::string other_wrap = account::api::b64(recovery_.wrap(account::crypto::new_key()));
    std::string lower = key;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF. Recovery::parse accepts lower case, yet the stored record must hold the key
    // in its exact written form.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // rest follows the closing quote of wrapped_key directly, so it has to be empty or start with
    // a comma; the closing brace is added here.
    const auto json_of = [](const std::string& k, const std::string& w, const std::string& rest) {
        return R"({"key":")" + k + R"(","wrapped_key":")" + w + "\"" + rest + "}";
    };
    struct Case {
        std::string name;
        std::string text;
        bool damaged;
    };
    // The rows set the line between tolerated and damaged. previous may be absent or null and an
    // unknown member is ignored, but confirmed is required, a member may not appear twice, and
    // previous must not be a number. Each text is sealed correctly, so a failure comes from its
    // content.
    const Case cases[] = {
        {"complete", json_of(key, wrap, R"(,"confirmed":true,"previous":null)"), false},
        {"previous absent", json_of(key, wrap, R"(,"confirmed":false)"), false},
        {"unknown member", json_of(key, wrap, R"(,"confirmed":false,"x":1)"), false},
        {"confirmed absent", json_of(key, wrap, ""), true},
        {"lower-case key", json_of(lower, wrap, R"(,"confirmed":true)"), true},
        {"key that is no key", json_of("ABCD", wrap, R"(,"confirmed":true)"), true},
        {"wrap of another book key", json_of(key, other_wrap, R"(,"confirmed":true)"), true},
        {"wrap not base64", json_of(key, "!!", R"(,"confirmed":true)"), true},
        {"previous a number", json_of(key, wrap, R"(,"confirmed":true,"previous":1)"), true},
        {"repeated member", json_of(key, wrap, R"(,"confirmed":true,"confirmed":false)"), true},
        {"not JSON", "{", true},
    };
    for (const Case& c : cases) {
        // Overwrites the same item each time, so no row depends on the one before it.
        store_json(c.text, book_);
        EXPECT_EQ(failure_of_read(book_), c.damaged ? "damaged" : "record") << c.name;
    }
    store_json(json_of(key, wrap, R"(,"confirmed":false)"), book_);
    EXPECT_FALSE(read_back_as(book_).previous);
    // This text fails before there is a box to open. "null" is the plain text that the reader does
    // accept.
    secrets_->items[client_->recovery_name("acct")] = "not base64";
    EXPECT_EQ(failure_of_read(book_), "damaged");
}

TEST_F(PendingRecovery, WritesCountOnlyWhenTheyReadBack) {
    const Pending written = record(book_, recovery_);
    secrets_->write_failure = "denied";
    EXPECT_EQ(client_->write_pending_recovery("acct", book_, &written)->code, "network");
    secrets_->write_failure.reset();
    // Writes are allowed again and reads fail. The write must still be reported as failed, because
    // the record could not be confirmed in the store.
    secrets_->read_failure = "locked";
    EXPECT_EQ(client_->write_pending_recovery("acct", book_, &written)->code, "network");
    // A store that cannot be read gives "network", not "damaged", so a locked store is not
    // mistaken for a bad record.
    EXPECT_EQ(failure_of_read(book_), "network");

    auto forgetful = std::make_unique<ForgetfulSecrets>();
    // Taken before the move below, which leaves forgetful empty. The pointer is good for as long
    // as the client keeps the store.
    auto* store = forgetful.get();
    auto client = std::move(
        account::Client::make("https://account.example", std::move(forgetful), "1.0").value());
    // The store accepted the write, but the read-back finds no item.
    EXPECT_EQ(client->write_pending_recovery("acct", book_, &written)->code, "network");
    store->answer = "null";
    // Now the read-back finds "null", which is not the sealed text just written; an item being
    // present is not enough.
    EXPECT_EQ(client->write_pending_recovery("acct", book_, &written)->code, "network");
    EXPECT_FALSE(
        client->write_pending_recovery("acct", book_, nullptr));  // "null" read back exactly
}

}  // namespace
