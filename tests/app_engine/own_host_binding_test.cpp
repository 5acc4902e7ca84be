// The own-host binding: the owner's account recorded in "owner-bindings.json" inside the account
// client's frame for the book's owner.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "account/client_internals.h"
#include "account/offline_client.h"
#include "engine/own_host_binding.h"
#include "support/temp_dir.h"

namespace {

namespace ob = engine::owner_binding;

// Calls own_host_binding with an offline account client and a temporary folder, then parses
// owner-bindings.json and compares it with the returned entry. The outcome is steered through the
// client's state: who is signed in, whether a book key is present, or whether a temporary identity
// is running. Some refusals are repeated through bind_own_host, which takes the account and secret
// directly and shows the store's own code where the client path reports "network". The upper-case
// half of this key makes lower-casing visible.
const std::string kHostKey = std::string(32, 'A') + std::string(32, '1');

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Tests start signed in as "acct-1" with a new book key and no bindings file, so the first
// successful bind has to create it.
class OwnHostBinding : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        offline_ = test_support::offline_client();
        ASSERT_TRUE(test_support::sign_in_offline(*offline_.client, "acct-1", key_));
    }
    // The book's owner is read at the time of the call, so after another sign-in the same helper
    // binds the new account. valid_secrets stands for the places already taken by paired viewers.
    account::Result<ob::Entry, account::Failure> bind(size_t valid_secrets = 0) {
        return ob::own_host_binding(*offline_.client, offline_.client->book_owner(), dir_.path(),
                                    valid_secrets, kHostKey);
    }
    std::string file() const { return dir_.path() + "/owner-bindings.json"; }
    std::string contents() const { return read_file(file()); }

    test_support::TempDir dir_{"halvane-own-host"};
    test_support::OfflineClient offline_;
    const account::crypto::Key key_ = account::crypto::new_key();
};

TEST_F(OwnHostBinding, FirstBindingCreatesTheFileAndRepeatsChangeNothing) {
    auto first = bind();
    ASSERT_TRUE(first.ok()) << first.error().code;
    EXPECT_EQ(first.value().account_id, "acct-1");
    EXPECT_EQ(first.value().host_key, std::string(32, 'a') + std::string(32, '1'));
    EXPECT_TRUE(std::regex_match(first.value().secret, std::regex("[0-9a-f]{64}")));
    auto stored = ob::Bindings::from_text(contents());
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().entries().size(), 1u);
    EXPECT_EQ(stored.value().active_for_host(kHostKey), "acct-1");

    const std::string before = contents();
    auto again = bind();
    ASSERT_TRUE(again.ok());
    // The same secret and an unchanged file show that a repeat returns the stored entry instead of
    // generating and saving a new one.
    EXPECT_EQ(again.value().secret, first.value().secret);
    EXPECT_EQ(contents(), before);
}

TEST_F(OwnHostBinding, AnotherAccountAddsAnEntryAndBecomesActive) {
    ASSERT_TRUE(bind().ok());
    offline_.client->forget();
    ASSERT_TRUE(
        test_support::sign_in_offline(*offline_.client, "acct-2", account::crypto::new_key()));
    auto second = bind();
    ASSERT_TRUE(second.ok()) << second.error().code;
    auto stored = ob::Bindings::from_text(contents());
    ASSERT_TRUE(stored.ok());
    // The first account's entry stays beside the new one for the same host key. What moves is the
    // active account.
    EXPECT_EQ(stored.value().entries().size(), 2u);
    EXPECT_EQ(stored.value().active_for_host(kHostKey), "acct-2");
}

TEST_F(OwnHostBinding, RefusalsLeaveTheFileAlone) {
    // 80 is the first count refused and 79, below, the last one accepted. The check comes before
    // writing, so no file appears.
    EXPECT_EQ(bind(80).error().code, "network");
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(ob::bind_own_host(dir_.path(), 80, kHostKey, "acct-1", std::string(64, '0')).error(),
              "discovery-capacity");
    EXPECT_TRUE(bind(79).ok());

    // Text that cannot be parsed must stay byte for byte: replacing it with a new store would lose
    // whatever bindings it held.
    std::ofstream(file(), std::ios::trunc) << "{not json";
    EXPECT_EQ(bind().error().code, "network");
    EXPECT_EQ(contents(), "{not json");
    EXPECT_EQ(ob::bind_own_host(dir_.path(), 0, kHostKey, "acct-1", std::string(64, '0')).error(),
              "invalid-owner-bindings");
    // A folder that does not exist gets a different code from a file that exists but cannot be
    // parsed.
    EXPECT_EQ(ob::bind_own_host(dir_.path() + "/missing-folder", 0, kHostKey, "acct-1",
                                std::string(64, '0'))
                  .error(),
              "owner-binding-unavailable");
}

TEST_F(OwnHostBinding, OnlyForTheCurrentOwnerWithAnUnlockedBook) {
    // The owner is kept from before forget(), so the call names an account that is no longer
    // current. bind() would ask for the owner afresh and miss this case.
    const std::string owner = offline_.client->book_owner();
    offline_.client->forget();
    EXPECT_EQ(ob::own_host_binding(*offline_.client, owner, dir_.path(), 0, kHostKey).error().code,
              "unauthorized");
    // Signing in without a key leaves the account known but its book locked, hence
    // "device-pending" and not "unauthorized".
    ASSERT_TRUE(test_support::sign_in_offline(*offline_.client, "acct-1", std::nullopt));
    EXPECT_EQ(bind().error().code, "device-pending");
    offline_.client->forget();
    ASSERT_TRUE(offline_.client->begin_temporary_identity("help").ok());
    EXPECT_EQ(bind().error().code, "busy");
    // Covers the three refusals above together: none of them may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST(OwnHostBindingPairs, CountsOnlySecretsThatDecode) {
    engine::pairs::Pairs pairs;
    for (const std::string& secret :
         {std::string(64, 'a'), std::string(63, 'a'), std::string(64, 'F')}) {
        engine::pairs::Pair p;
        // The secret is part of the key so that the three keys differ, since upsert replaces a
        // pair whose key it already holds.
        p.key = "k" + secret;
        p.secret = secret;
        // upsert takes the 63-digit secret too, so the count has to decode the secrets. The two
        // with 64 digits give 2, whatever their letter case.
        ASSERT_TRUE(pairs.upsert(p));
    }
    EXPECT_EQ(ob::valid_pair_secrets(pairs), 2u);
}

}  // namespace
