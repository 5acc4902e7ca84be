// The application's account state: start-up over the keychain, the storage retry with its
// cancellations, the temporary identity of remote help, and what the account commands are told.
#include "account/state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "base/base64.h"
#include "fake_access.h"

namespace {

using account::Account;
using account::AccountSettings;
using test_support::FakeAccess;
using test_support::stored_account;

constexpr const char* kUrl = "https://account.example";

// The caller keeps its own pointer to the same FakeAccess, so it can lock the keychain or count
// calls after the account has started.
AccountSettings settings_over(std::shared_ptr<FakeAccess> access) {
    AccountSettings s;
    s.api_url = kUrl;
    s.access = std::move(access);
    s.version = "1.0.59";
    return s;
}

// Folds both outcomes into one string, so that a single comparison covers them: "client" stands
// for success, and anything else is the error text a command would pass on.
std::string client_error(const Account& account) {
    auto held = account::client(account);
    return held ? "client" : held.error();
}

TEST(AccountState, BlankServiceUrlIsUnconfigured) {
    ::setenv("BRELLIX_API_URL", " \t/ ", 1);
    // What depends on the variable is computed before it is unset and checked afterwards, so a
    // failing assertion cannot leave the variable set for later tests in the process.
    const auto account = Account::from_env();
    const auto links = account::download_links();
    ::setenv("BRELLIX_API_URL", "https://svc.example/", 1);
    const auto configured = account::download_links();
    ::unsetenv("BRELLIX_API_URL");
    EXPECT_EQ(client_error(*account), "the account service is not configured");
    // Fresh means waiting for a first sign-in, not merely having no client, so an unconfigured
    // account is not fresh.
    EXPECT_FALSE(account->is_fresh());
    EXPECT_FALSE(links);
    ASSERT_TRUE(configured);
    // The trailing slash of the configured address is dropped before the path is added, so no
    // double slash appears.
    EXPECT_EQ(*configured,
              (nlohmann::json{{"mac", "https://svc.example/v1/app/download/mac"},
                              {"windows", "https://svc.example/v1/app/download/windows"},
                              {"linux", "https://svc.example/v1/app/download/linux"}}));
    EXPECT_EQ(account->retry_storage_at(0, std::nullopt), "the account service is not configured");
}

// Start-up leaves an empty keychain as it is; the identity is written by the retry that a sign-in
// sets off, and the same retry builds the client.
TEST(AccountState, FirstRunWaitsForSignInThenTheRetryBuildsTheClient) {
    auto access = std::make_shared<FakeAccess>();
    const auto account = Account::start(settings_over(access));
    EXPECT_EQ(access->calls, 1);  // only the refresh token was asked for
    EXPECT_TRUE(account->is_fresh());
    EXPECT_EQ(client_error(*account), "account storage awaits explicit sign-in");
    EXPECT_EQ(account->client(), nullptr);
    const auto cache = std::filesystem::path("/tmp/halvane-cache-of-test");
    // An empty optional is success, hence EXPECT_FALSE. The generation is read right before the
    // call, so no cancellation lies between the two.
    EXPECT_FALSE(account->retry_storage_at(account->storage_retry_generation(), cache));
    EXPECT_EQ(client_error(*account), "client");
    EXPECT_FALSE(account->is_fresh());
    EXPECT_EQ(account->client()->cache_dir(), cache);
    EXPECT_TRUE(access->items.count("device-keys"));
    // A later retry finds the client built.
    EXPECT_FALSE(account->retry_storage_at(account->storage_retry_generation(), std::nullopt));
}

TEST(AccountState, StoredAccountStartsWithItsClient) {
    const auto account = Account::start(settings_over(stored_account()));
    EXPECT_EQ(client_error(*account), "client");
    EXPECT_FALSE(account->is_fresh());
}

// A locked keychain is not mistaken for a first run: the account is not fresh, and the error wraps
// the keychain's reason, "the keychain is locked", in advice for the user.
TEST(AccountState, LockedKeychainAtStartThenARetryAfterUnlocking) {
    auto access = stored_account();
    access->locked = true;
    const auto account = Account::start(settings_over(access));
    const std::string failure =
        "Secure credential storage is unavailable: the keychain is locked. Try again to unlock "
        "your "
        "system keyring.";
    EXPECT_EQ(client_error(*account), failure);
    EXPECT_FALSE(account->is_fresh());
    EXPECT_EQ(account->retry_storage_at(account->storage_retry_generation(), std::nullopt),
              failure);
    access->locked = false;
    // The failure met at start does not bind later retries, since each asks the keychain anew.
    EXPECT_FALSE(account->retry_storage_at(account->storage_retry_generation(), std::nullopt));
    EXPECT_EQ(client_error(*account), "client");
}

// A retry held at the keychain's prompt on another thread.
struct WaitingRetry {
    // A future from std::async waits in its destructor for the task to end, so the gate must be
    // opened before this goes out of scope or the test hangs.
    std::future<std::optional<std::string>> outcome;
};
WaitingRetry retry_at_the_prompt(Account& account, FakeAccess& access) {
    // The gate closes before the thread starts; otherwise the retry could pass the keychain before
    // anyone holds it. The account is captured by reference and has to outlive the outcome.
    access.close_gate();
    // Read on the calling thread before the launch, so a cancellation made after this function
    // returns is certain to be newer than the retry's generation.
    const uint64_t generation = account.storage_retry_generation();
    WaitingRetry w{std::async(std::launch::async, [&account, generation] {
        return account.retry_storage_at(generation, std::nullopt);
    })};
    // Returns once the retry is really at the keychain. Without this wait the callers' next steps
    // could run before the retry began, and their busy and cancel checks would depend on timing.
    EXPECT_TRUE(access.await_waiter());
    return w;
}

TEST(AccountState, ASecondRetryIsBusyAndASignOutCancelsTheFirst) {
    auto access = std::make_shared<FakeAccess>();
    const auto account = Account::start(settings_over(access));
    auto first = retry_at_the_prompt(*account, *access);
    // The answer comes while the gate is still shut, so a second retry is refused at once and does
    // not queue behind the first.
    EXPECT_EQ(account->retry_storage_at(account->storage_retry_generation(), std::nullopt),
              "credential_storage_retry_busy");
    // Cancelling does not interrupt the keychain call. The retry learns of it after the gate opens
    // and gives up its result, so the order of these two lines matters.
    account->cancel_storage_retry();  // the sign-out
    access->open_gate();
    EXPECT_EQ(first.outcome.get(), "credential_storage_retry_cancelled");
    EXPECT_EQ(client_error(*account), "account storage awaits explicit sign-in");

    // This retry takes the generation that the cancellation left behind, so the earlier sign-out
    // does not touch it.
    auto second = retry_at_the_prompt(*account, *access);
    access->open_gate();
    EXPECT_FALSE(second.outcome.get());
    EXPECT_EQ(client_error(*account), "client");
}

TEST(AccountState, RemoteHelpDuringARetryKeepsItsClientOut) {
    auto access = std::make_shared<FakeAccess>();
    const auto account = Account::start(settings_over(access));
    auto retry = retry_at_the_prompt(*account, *access);
    // Remote help does not wait for the pending retry: it takes the account at once, and the retry
    // ends as cancelled when it wakes.
    auto handle = account->begin_temporary_identity("help-1");
    ASSERT_TRUE(handle.ok()) << handle.error();
    access->open_gate();
    EXPECT_EQ(retry.outcome.get(), "credential_storage_retry_cancelled");
    EXPECT_EQ(client_error(*account), "temporary_identity_busy");
    EXPECT_FALSE(account->is_fresh());
    // Even the current generation is refused here, because the temporary identity is still held.
    EXPECT_EQ(account->check_storage_retry(account->storage_retry_generation()),
              "temporary_identity_busy");
    EXPECT_FALSE(account->end_temporary_identity(handle.value()));
}

// Covers the label's bounds, 1 to 256 characters, and which handles may end a session. An account
// awaiting sign-in can lend a temporary identity; one with failed or unconfigured storage cannot.
TEST(AccountState, TemporaryIdentityWithoutAClient) {
    const auto account = Account::start(settings_over(std::make_shared<FakeAccess>()));
    EXPECT_EQ(account->begin_temporary_identity("").error(), "bad-request");
    EXPECT_EQ(account->begin_temporary_identity(std::string(257, 'x')).error(), "bad-request");
    auto handle = account->begin_temporary_identity(std::string(256, 'x'));
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_FALSE(handle.value().client_identity);
    EXPECT_EQ(account->begin_temporary_identity("again").error(), "temporary_identity_busy");
    EXPECT_FALSE(account->end_temporary_identity(handle.value()));
    // Starting from 0, the two bad labels and the busy attempt above moved nothing.
    EXPECT_EQ(account->storage_retry_generation(), 2u);  // once at the begin, once at the end
    EXPECT_EQ(account->end_temporary_identity(handle.value()), "temporary_identity_stale");

    auto next = account->begin_temporary_identity("help-2");
    ASSERT_TRUE(next.ok());
    auto stale = handle.value();
    // The generation is now right but the label is the old one: both have to match before a
    // session ends.
    stale.generation = next.value().generation;  // an earlier session's label
    EXPECT_EQ(account->end_temporary_identity(stale), "temporary_identity_stale");
    const auto other = Account::start(settings_over(std::make_shared<FakeAccess>()));
    EXPECT_EQ(other->end_temporary_identity(next.value()), "temporary_identity_stale");
    // The refused attempts left the session standing, and its own handle still ends it.
    EXPECT_FALSE(account->end_temporary_identity(next.value()));

    auto failed = stored_account();
    failed->locked = true;
    EXPECT_EQ(Account::start(settings_over(failed))->begin_temporary_identity("h").error(),
              "temporary_identity_storage_unavailable");
    EXPECT_EQ(Account::unconfigured()->begin_temporary_identity("h").error(),
              "temporary_identity_storage_unavailable");
}

TEST(AccountState, TemporaryIdentityWithAClient) {
    auto access = std::make_shared<FakeAccess>();
    const auto account = Account::start(settings_over(access));
    // A new account's generation is 0, so the literal does for a first retry.
    ASSERT_FALSE(account->retry_storage_at(0, std::nullopt));
    auto handle = account->begin_temporary_identity("help");
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_TRUE(handle.value().client_identity);
    // The client is withdrawn while the temporary identity is held and is back once it ends;
    // client_identity on the handle records that there was one.
    EXPECT_EQ(account->client(), nullptr);
    EXPECT_FALSE(account->end_temporary_identity(handle.value()));
    EXPECT_NE(account->client(), nullptr);
}

// A wrong owner is a normal answer with "ok" false; the call itself fails only when there is no
// client to compare with.
TEST(AccountState, BookOwnerCheck) {
    const auto account = Account::start(settings_over(std::make_shared<FakeAccess>()));
    EXPECT_EQ(account::book_check_owner(*account, "x").error(),
              "account storage awaits explicit sign-in");
    ASSERT_FALSE(account->retry_storage_at(0, std::nullopt));
    const std::string owner = account->client()->book_owner();
    EXPECT_EQ(account::book_check_owner(*account, owner).value(), (nlohmann::json{{"ok", true}}));
    // Appending a character gives a name that differs from the owner whatever that owner is.
    EXPECT_EQ(account::book_check_owner(*account, owner + "1").value(),
              (nlohmann::json{{"ok", false}, {"error", "unauthorized"}}));
}

}  // namespace
