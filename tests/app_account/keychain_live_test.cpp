// The keychain adapter against a real Secret Service (run by with_keyring.sh) and with no
// session bus at all. Each suite runs only in the environment its CTest entry sets up.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "account/device_keys.h"
#include "account/keychain.h"
#include "account/latching_secrets.h"
#include "account/state.h"

namespace {

using account::SecretRead;
using namespace account::keychain;

bool in(const char* mode) {
    const char* m = std::getenv("HALVANE_KEYCHAIN_TEST");
    return m && std::string(m) == mode;
}

std::string unique_name(const char* what) {
    return std::string("test-") + what + "-" + std::to_string(getpid());
}

class Live : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!in("live")) GTEST_SKIP() << "needs the private keyring of with_keyring.sh";
    }
};

TEST_F(Live, StoresReadsReplacesAndDeletes) {
    const std::string name = unique_name("item");
    OsAccess access;
    EXPECT_EQ(access.read(name).state(), SecretRead::State::absent);
    ASSERT_TRUE(Keychain::set(name, "first value").ok());
    SecretRead r = access.read(name);
    ASSERT_EQ(r.state(), SecretRead::State::present) << r.failure();
    EXPECT_EQ(r.value(), "first value");
    ASSERT_TRUE(Keychain::set(name, "second — value").ok());
    EXPECT_EQ(Keychain::get(name), "second — value");
    EXPECT_TRUE(Keychain::remove_checked(name).ok());
    EXPECT_EQ(access.read(name).state(), SecretRead::State::absent);
    EXPECT_EQ(Keychain::get(name), std::nullopt);
    EXPECT_TRUE(Keychain::remove_checked(name).ok()) << "a missing item counts as removed";
}

// The items are found by service and account attributes, as other tools see them.
TEST_F(Live, ItemsCarryTheServiceAndAccountAttributes) {
    const std::string name = unique_name("attrs");
    ASSERT_TRUE(Keychain::set(name, "v").ok());
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("Halvane"));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    GList* items = secret_service_search_sync(service, nullptr, attrs, SECRET_SEARCH_LOAD_SECRETS,
                                              nullptr, nullptr);
    EXPECT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    g_hash_table_unref(attrs);
    EXPECT_TRUE(Keychain::remove_checked(name).ok());
}

TEST_F(Live, DeviceIdentityThroughTheLatchingStores) {
    // A fresh keychain: no account is stored, and a first sign-in makes and stores the identity.
    auto existing = existing_account_secrets();
    EXPECT_FALSE(existing.failure.has_value());
    EXPECT_EQ(existing.secrets, nullptr);
    auto store = account_secrets();
    auto keys = account::DeviceKeys::load_or_create(*store);
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_TRUE(store->set(kRefreshTokenItem, "refresh").ok());

    auto restored = existing_account_secrets();
    ASSERT_FALSE(restored.failure.has_value()) << *restored.failure;
    ASSERT_NE(restored.secrets, nullptr);
    auto again = account::DeviceKeys::load_or_create(*restored.secrets);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value().thumbprint(), keys.value().thumbprint());
    EXPECT_FALSE(restored.secrets->set(account::kDeviceKeysItem, "x").ok());

    store->remove(kRefreshTokenItem);
    store->remove(account::kDeviceKeysItem);
    EXPECT_EQ(Keychain::get(account::kDeviceKeysItem), std::nullopt);
}

// The application's account state over the real keychain: a first run waits for sign-in, the
// retry builds the client, and once a sign-in is stored the next start builds it at once.
TEST_F(Live, AccountStateAcrossStarts) {
    ::setenv("BRELLIX_API_URL", "https://account.invalid/", 1);
    const auto first = account::Account::from_env();
    EXPECT_TRUE(first->is_fresh());
    ASSERT_FALSE(first->retry_storage_at(first->storage_retry_generation(), std::nullopt));
    const auto client = first->client();
    ASSERT_NE(client, nullptr);
    const nlohmann::json me = {{"id", "acct-live"},
                               {"email", "e"},
                               {"name", "n"},
                               {"initials", "N"},
                               {"address_book", "locked"}};
    auto tokens = account::read_tokens(
        {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 900u}, {"me", me}});
    ASSERT_TRUE(client->keep_tokens(std::move(*tokens)).ok());

    const auto second = account::Account::from_env();
    const auto restored = account::client(*second);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(restored.value()->signed_in());
    EXPECT_EQ(restored.value()->api().keys().thumbprint(), client->api().keys().thumbprint());
    restored.value()->forget();  // the sign-out: the next start waits for sign-in again
    EXPECT_TRUE(account::Account::from_env()->is_fresh());
    ::unsetenv("BRELLIX_API_URL");
}

// Runs last of the live tests: it leaves the keychain locked.
// A locked keychain whose unlock cannot be answered (no prompter here) is a failure, never an
// absent item; the latching store keeps it.
TEST_F(Live, LockedKeychainIsAFailureNotAnAbsentItem) {
    const std::string name = unique_name("locked");
    ASSERT_TRUE(Keychain::set(name, "v").ok());
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    ASSERT_NE(collections, nullptr);
    GError* error = nullptr;
    const gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    ASSERT_GT(locked, 0) << (error ? error->message : "nothing locked");

    OsAccess access;
    const SecretRead r = access.read(name);
    EXPECT_EQ(r.state(), SecretRead::State::failed);
    auto store = account_secrets();
    EXPECT_EQ(store->get_checked(name).state(), SecretRead::State::failed);
    EXPECT_FALSE(store->set("other", "v").ok());
    EXPECT_EQ(Keychain::get(name), std::nullopt);
}

TEST(NoBus, EveryStoreReportsTheFailure) {
    if (!in("no-bus")) GTEST_SKIP() << "needs an environment without a session bus";
    OsAccess access;
    const SecretRead r = access.read("device-keys");
    ASSERT_EQ(r.state(), SecretRead::State::failed);
    EXPECT_FALSE(r.failure().empty());
    EXPECT_EQ(Keychain::get("device-keys"), std::nullopt);
    EXPECT_FALSE(Keychain::set("device-keys", "x").ok());
    EXPECT_FALSE(Keychain::remove_checked("device-keys").ok());

    const auto existing = existing_account_secrets();
    ASSERT_TRUE(existing.failure.has_value());
    EXPECT_EQ(existing.secrets, nullptr);

    auto store = account_secrets();
    const SecretRead first = store->get_checked("device-keys");
    ASSERT_EQ(first.state(), SecretRead::State::failed);
    const auto write = store->set("account-refresh-token", "t");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(*write.failure, first.failure()) << "the first failure stays latched";
    EXPECT_EQ(store->get("account-refresh-token"), std::nullopt);
    auto keys = account::DeviceKeys::load_or_create(*store);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error(), first.failure());
}

}  // namespace
