// A sign-in commit that brings the address-book key with it: the key is trusted before anything
// is stored, and cached only once the tokens are kept.
#include <gtest/gtest.h>

#include "account/client.h"
#include "account/client_internals.h"
#include "account/trust.h"
#include "offline_client.h"

namespace {

using account::BookBinding;
using account::ClientInternals;

using test_support::tokens_for;

// The fixture gives each test a fresh offline client and a random book key. secrets_ is a plain
// pointer to the in-memory store behind that client, so a test can seed items or make writes fail
// before the commit and inspect what was kept after it.
class Binding : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = test_support::offline_client();
        secrets_ = made.secrets;
        client_ = std::move(made.client);
    }
    test_support::MemorySecrets* secrets_ = nullptr;
    std::unique_ptr<account::Client> client_;
    const account::crypto::Key key_ = account::crypto::new_key();
};

TEST_F(Binding, UntrustedKeyStoresNothing) {
    // A false result means the key was accepted. From here on the account has a trusted key, and
    // the binding below offers a different one.
    ASSERT_FALSE(client_->trust_book_key("acct", account::crypto::new_key(),
                                         0));  // another key, trusted earlier
    const auto before = secrets_->items;
    const BookBinding binding{key_, 4};
    auto kept = ClientInternals::keep(*client_, 0, tokens_for("acct"), &binding);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().code, "damaged");
    // Comparing the whole map, not single items, catches any partial write.
    EXPECT_EQ(secrets_->items, before);
    EXPECT_EQ(client_->book_generation(), 0u);
    EXPECT_FALSE(client_->access_token());
    EXPECT_EQ(client_->book_key().error().code, "device-pending");
}

TEST_F(Binding, OlderBookThanRemembered) {
    // The remembered item has the form account:version. The binding offers version 4, below the
    // remembered 5, so the commit is refused although no other key was trusted here.
    secrets_->items["address-book-version"] = "acct:5";
    const BookBinding binding{key_, 4};
    EXPECT_EQ(ClientInternals::keep(*client_, 0, tokens_for("acct"), &binding).error().code,
              "damaged");
    EXPECT_EQ(secrets_->items.count("account-refresh-token"), 0u);
}

TEST_F(Binding, TrustedThenKeptThenCached) {
    const BookBinding binding{key_, 4};
    ASSERT_TRUE(ClientInternals::keep(*client_, 0, tokens_for("acct"), &binding).ok());
    EXPECT_EQ(client_->book_generation(), 1u);
    EXPECT_TRUE(client_->book_key().value() == key_);
    // The binding's version becomes the floor that later books are measured against.
    EXPECT_EQ(client_->trusted_book_floor("acct").value(), std::optional<int64_t>(4));
    EXPECT_EQ(secrets_->items["account-refresh-owner"], "acct");

    // A commit without a binding empties the cached key; a stale one stores nothing.
    EXPECT_EQ(ClientInternals::keep(*client_, 0, tokens_for("acct"), &binding).error().code,
              "unauthorized");
    // The expected generation is now 1, since the first commit raised it and the refused one left
    // it alone.
    ASSERT_TRUE(ClientInternals::keep(*client_, 1, tokens_for("acct"), nullptr).ok());
    EXPECT_EQ(client_->book_key().error().code, "device-pending");
}

TEST_F(Binding, KeychainThatCannotWrite) {
    // Storing comes before caching, so a failed write must leave both the cached key and the
    // generation as they were.
    secrets_->write_failure = "denied";
    const BookBinding binding{key_, 2};
    EXPECT_EQ(ClientInternals::keep(*client_, 0, tokens_for("acct"), &binding).error().code,
              "network");
    EXPECT_EQ(client_->book_key().error().code, "device-pending");
    EXPECT_EQ(client_->book_generation(), 0u);
}

}  // namespace
