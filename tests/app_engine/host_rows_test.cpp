// The host option and block list rows on a host in this process: which checks come before the
// host lookup, changes that hold when their store cannot be written (and the next touch that
// writes it), the status after a password change whose policy update failed, and the lock order
// of the owner-bound block rows against a device grant change.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "account/client_internals.h"
#include "account/offline_client.h"
#include "engine/device_grants.h"
#include "engine/native/host_lists.h"
#include "engine/native/host_options.h"
#include "host_fixture.h"

namespace {

using nlohmann::json;

// A store replaced by a non-empty folder: no rename can replace it, also for root.
void make_unwritable(const std::string& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path + "/keep");
}

engine::blocked::Block a_block() {
    engine::blocked::Block b;
    b.id = "b-k";
    b.key = "k";
    b.viewer_pk = std::string(64, '3');
    b.device = "phone";
    b.since = "2026-01-02T00:00:00Z";
    return b;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(HostRowChecks, PasswordsAreCountedInScalarValuesAndBoundedInBytes) {
    const struct {
        std::string password;
        std::optional<std::string> refusal;
    } cases[] = {
        {"abcdefghijk", "too short"},
        {"abcdefghijkl", std::nullopt},
        {std::string("abcdefghijk\0", 12), "too short"},
        {repeat("п", 12), std::nullopt},  // 24 bytes
        {repeat("😀", 11), "too short"},   // 22 UTF-16 units, 11 scalar values
        {repeat("😀", 12), std::nullopt},  // 48 bytes
        {std::string(127, 'a'), std::nullopt},
        {std::string(128, 'a'), "too long"},
        {repeat("😀", 32), "too long"},  // 128 bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::unattended_refusal(c.password), c.refusal) << c.password;
}

class HostRowOrder : public apptest::HostFixture {};

TEST_F(HostRowOrder, ArgumentChecksComeBeforeTheLookup) {
    // No host, then a remote-help session starting.
    for (const bool helping : {false, true}) {
        engine.assistance_starting.store(helping);
        const std::string lookup = helping ? "temporary_identity_busy" : "the host is not started";
        EXPECT_EQ(engine::engine_set_address_mode(engine, "Rotating"), "unknown mode");
        EXPECT_EQ(engine::engine_set_address_mode(engine, ""), "unknown mode");
        EXPECT_EQ(engine::engine_set_address_mode(engine, "fixed"), lookup);
        EXPECT_EQ(engine::engine_set_switch(engine, &engine::HostInner::accept_requests, false),
                  lookup);
        EXPECT_EQ(engine::engine_unblock(engine, "b-x"), lookup);
        EXPECT_EQ(engine::check_book_owner(binding, std::nullopt),
                  helping ? "temporary_identity_busy" : "unauthorized");
    }
    engine.assistance_starting.store(false);
    EXPECT_FALSE(std::filesystem::exists(folder + "/settings.json"));
}

class HostRowsRunning : public apptest::HostFixture {
  protected:
    void SetUp() override { ASSERT_TRUE(launch().ok()); }
};

TEST_F(HostRowsRunning, AnUnsavedSettingHoldsIsShownAndIsWrittenByTheNextChange) {
    const std::string path = folder + "/settings.json";
    make_unwritable(path);
    const auto failed = engine::engine_set_switch(engine, &engine::HostInner::allow_agents, false);
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(shared().inner.lock()->allow_agents);
    const auto shown = events("engine-host");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back()["allow_agents"], false);

    std::filesystem::remove_all(path);
    EXPECT_EQ(engine::engine_set_address_mode(engine, "fixed"), std::nullopt);
    const auto written = engine::host_settings::read_path(path);
    EXPECT_FALSE(written.settings.allow_agents);
    EXPECT_EQ(written.settings.address_mode, "fixed");
}

TEST_F(HostRowsRunning, AnUnchangedBlockListIsWrittenAgainAfterAFailedWrite) {
    const std::string path = folder + "/blocked.json";
    const engine::blocked::Block b = a_block();
    make_unwritable(path);
    EXPECT_TRUE(shared().set_blocks({b}).has_value());
    EXPECT_EQ(events("engine-blocked").size(), 1u);
    // Still unwritable: the same list again is no success.
    EXPECT_TRUE(shared().set_blocks({b}).has_value());

    std::filesystem::remove_all(path);
    EXPECT_EQ(shared().set_blocks({b}), std::nullopt);
    EXPECT_EQ(engine::blocked::Blocks::from_text(apptest::read_file(path)).entries().size(), 1u);
    EXPECT_EQ(events("engine-blocked").size(), 1u);
    // Written now: the same list neither writes nor emits.
    std::filesystem::remove(path);
    EXPECT_EQ(shared().set_blocks({b}), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path));

    // An unblock that cannot be saved holds and answers the error; the next one writes.
    make_unwritable(path);
    EXPECT_TRUE(engine::engine_unblock(engine, "b-k").has_value());
    EXPECT_TRUE(shared().inner.lock()->blocks.entries().empty());
    std::filesystem::remove_all(path);
    EXPECT_EQ(engine::engine_unblock(engine, "b-k"), std::nullopt);
    EXPECT_EQ(apptest::read_file(path), "[]");
}

TEST_F(HostRowsRunning, AKeychainRefusalThatClearsThePasswordIsShown) {
    // A change that fails with the old password back in place changes nothing visible.
    const uint64_t before = shared().password_changes.load();
    keychain->failure = "locked";
    EXPECT_EQ(
        engine::password_changed(shared(), before, shared().change_password("a long passphrase")),
        "locked");
    EXPECT_EQ(shared().password_changes.load(), before);
    keychain->failure.reset();
    const size_t shown = events("engine-host").size();
    EXPECT_EQ(
        engine::password_changed(shared(), before, shared().change_password("a long passphrase")),
        std::nullopt);
    ASSERT_EQ(events("engine-host").size(), shown + 1);
    EXPECT_EQ(events("engine-host").back()["incoming_mode"], "unattended");
}

const std::string kAccount = "acct-1";

class OwnedHostRows : public apptest::HostFixture {
  protected:
    void SetUp() override {
        offline_ = test_support::offline_client();
        ASSERT_TRUE(
            test_support::sign_in_offline(*offline_.client, kAccount, account::crypto::Key{}));
        std::shared_ptr<account::Client> client = std::move(offline_.client);
        client_ = client;
        services->account_client = [client] { return client; };
        ASSERT_TRUE(launch());
        host_key = *shared().host_key.get();
        shared().inner.lock()->owner_binding.emplace(kAccount, host_key, std::string(64, 'e'));
    }
    test_support::OfflineClient offline_;
    std::shared_ptr<account::Client> client_;
    std::string host_key;
};

TEST_F(OwnedHostRows, AFailedPolicyUpdateStillShowsTheNewPassword) {
    make_unwritable(folder + "/device-grants.json");
    const uint64_t before = shared().password_changes.load();
    const auto failed =
        engine::password_changed(shared(), before, shared().change_password("a long passphrase"));
    ASSERT_TRUE(failed.has_value());
    const auto shown = events("engine-host");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back()["incoming_mode"], "unattended");
}

TEST_F(OwnedHostRows, OwnerChecksAnswerTheirCodes) {
    EXPECT_EQ(engine::check_book_owner(binding, std::string("someone-else")), "unauthorized");
    EXPECT_EQ(engine::check_book_owner(binding, client_->book_owner()), std::nullopt);
}

// The block rows take the identity guard and let it go before the host lock; the grant change
// takes the host lock and then the guard. Both in loops: a wrong order deadlocks, and
// ThreadSanitizer reports the inversion.
TEST_F(OwnedHostRows, BlockRowsAndGrantChangesKeepOneLockOrder) {
    constexpr int kRounds = 60;
    const std::string owner = client_->book_owner();
    const engine::blocked::Block b = a_block();
    std::atomic<int> blocked_ok{0}, granted{0};
    std::thread blocks([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (engine::check_book_owner(binding, owner)) continue;
            std::vector<engine::blocked::Block> list;
            if (i % 2 == 0) list.push_back(b);
            if (!engine::set_blocks(binding, std::move(list))) ++blocked_ok;
            (void)engine::export_blocks(binding);
        }
    });
    std::thread grants([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto r = engine::device_grants::engine_set_device_grant(
                binding, {{"id", "g-" + std::string(64, '4')},
                          {"revision", static_cast<uint64_t>(i)},
                          {"enabled", false},
                          {"perms", json::array({"view"})}});
            if (r.ok()) ++granted;
        }
    });
    blocks.join();
    grants.join();
    EXPECT_EQ(blocked_ok.load(), kRounds);
    EXPECT_GT(granted.load(), 0);
}

}  // namespace
