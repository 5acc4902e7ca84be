// The account client end to end against the local account service: a sign-up and a password
// sign-in through OPAQUE commit their tokens to the secret store, and the account reads back.
#include <gtest/gtest.h>

#include "account/client.h"
#include "account/memory_secrets.h"
#include "account_process.h"
#include "account_signup.h"
#include "support/temp_dir.h"

namespace {

using account::Client;

std::unique_ptr<Client> make_client(const std::string& base, std::unique_ptr<test_support::MemorySecrets> secrets) {
    auto made = Client::make(base, std::move(secrets), "3.1");
    return made.ok() ? std::move(made).value() : nullptr;
}

TEST(AccountClientService, SignUpSignInAndReadBack) {
    test_support::TempDir dir;
    itest::AccountProcess service(dir.path());
    ASSERT_TRUE(service.running());

    auto owned = std::make_unique<test_support::MemorySecrets>();
    auto* secrets = owned.get();
    auto client = make_client(service.base(), std::move(owned));
    ASSERT_TRUE(client);
    const uint64_t generation = client->identity_epoch().value();
    auto tokens = account::read_tokens(itest::sign_up(client->api(), service, "eve@example.org", "pw of eve"));
    ASSERT_TRUE(tokens);
    auto me = client->commit_at(generation, std::move(*tokens));
    ASSERT_TRUE(me.ok());
    EXPECT_EQ(secrets->items["account-refresh-owner"], me.value().id);
    EXPECT_EQ(secrets->items.count("account-refresh-token"), 1u);
    EXPECT_TRUE(client->signed_in());

    auto confirmed = client->me();  // GET /v1/me with the held access token
    ASSERT_TRUE(confirmed.ok() && confirmed.value());
    EXPECT_EQ(*confirmed.value(), me.value());

    // A later run over the same keychain: signed in by the refresh token alone.
    auto carried = std::make_unique<test_support::MemorySecrets>();
    carried->items = secrets->items;
    auto later = make_client(service.base(), std::move(carried));
    ASSERT_TRUE(later);
    auto refreshed = later->me();
    ASSERT_TRUE(refreshed.ok() && refreshed.value());
    EXPECT_EQ(refreshed.value()->id, me.value().id);
    auto token = later->token_at(later->book_generation());
    ASSERT_TRUE(token.ok());

    // Another device signs in with the password.
    auto other_owned = std::make_unique<test_support::MemorySecrets>();
    auto* other_secrets = other_owned.get();
    auto other = make_client(service.base(), std::move(other_owned));
    ASSERT_TRUE(other);
    auto signed_in = account::read_tokens(itest::sign_in(other->api(), "eve@example.org", "pw of eve"));
    ASSERT_TRUE(signed_in);
    ASSERT_TRUE(other->commit_at(0, std::move(*signed_in)).ok());
    EXPECT_EQ(other_secrets->items["account-refresh-owner"], me.value().id);
    auto other_me = other->me();
    ASSERT_TRUE(other_me.ok() && other_me.value());
    EXPECT_EQ(other_me.value()->email, "eve@example.org");
}

}  // namespace
