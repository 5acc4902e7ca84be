// Edits of a running host: the block list and the pairs it drops, the stores' saves (also from
// several threads at once), the discovery addressing's limits, the unattended password with its
// keychain item, and a decline with a block.
#include <thread>

#include "engine/native/host_block.h"
#include "engine/native/host_callbacks.h"
#include "host_fixture.h"

namespace {

using apptest::read_file;

std::string hex64(int n) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064x", n);
    return buf;
}

engine::pairs::Pair pair_of(const std::string& key, int secret) {
    engine::pairs::Pair p;
    p.id = "p-" + key;
    p.key = key;
    p.viewer_pk = hex64(1000 + secret);
    p.secret = hex64(secret);
    p.name = "Ann";
    p.device = "laptop";
    p.since = "2026-01-01T00:00:00Z";
    return p;
}

engine::blocked::Block block_for(const std::string& key) {
    engine::blocked::Block b;
    b.id = "b-" + key;
    b.key = key;
    b.viewer_pk = hex64(7);
    b.device = "phone";
    b.since = "2026-01-02T00:00:00Z";
    return b;
}

class HostEdits : public apptest::HostFixture {
  protected:
    void SetUp() override { ASSERT_TRUE(launch().ok()); }
    std::string pairs_path() const { return folder + "/pairs.json"; }
    std::string blocks_path() const { return folder + "/blocked.json"; }
};

TEST_F(HostEdits, ABlockDropsTheViewersPairAndSavesBothStoresOnce) {
    {
        auto in = shared().inner.lock();
        in->pairs.upsert(pair_of("K1", 1));
        in->pairs.upsert(pair_of("K2", 2));
    }
    shared().set_blocks({block_for("K1")});
    EXPECT_EQ(events("engine-blocked").size(), 1u);
    const auto pairs = engine::pairs::Pairs::read(read_file(pairs_path())).pairs;
    ASSERT_EQ(pairs.entries().size(), 1u);
    EXPECT_EQ(pairs.entries()[0].key, "K2");
    const auto blocks = engine::blocked::Blocks::from_text(read_file(blocks_path()));
    ASSERT_EQ(blocks.entries().size(), 1u);
    EXPECT_EQ(blocks.entries()[0].key, "K1");

    // The same list again: nothing written, nothing emitted.
    std::filesystem::remove(blocks_path());
    std::filesystem::remove(pairs_path());
    shared().set_blocks({block_for("K1")});
    EXPECT_EQ(events("engine-blocked").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(blocks_path()));
    EXPECT_FALSE(std::filesystem::exists(pairs_path()));
}

TEST_F(HostEdits, ADeclineWithABlockWithoutAReport) {
    shared().inner.lock()->pairs.upsert(pair_of("K3", 3));
    engine::Blocking blocking{block_for("K3"), std::nullopt};
    shared().block(std::move(blocking));
    EXPECT_EQ(events("engine-blocked").size(), 1u);
    EXPECT_TRUE(engine::pairs::Pairs::read(read_file(pairs_path())).pairs.entries().empty());
    EXPECT_EQ(engine::blocked::Blocks::from_text(read_file(blocks_path())).entries().size(), 1u);
    // Without an account client a report sends nothing and logs nothing.
    engine::run_report(shared(), {{1, 2, 3}, "police"}, "K3");
    EXPECT_FALSE(shared().inner.lock()->blocks.entries()[0].reported);
    EXPECT_EQ(events("engine-blocked").size(), 1u);
}

// Saves from several threads while the list changes: the file always ends with the last list.
TEST_F(HostEdits, ConcurrentSavesLeaveTheLastListOnDisk) {
    std::vector<std::thread> savers;
    for (int t = 0; t < 4; ++t) {
        savers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                shared().inner.lock()->blocks.add(block_for("T" + std::to_string(t * 100 + i)));
                shared().save_blocks();
                shared().inner.lock()->pairs.upsert(pair_of("P" + std::to_string(t), t * 100 + i));
                shared().save_pairs();
            }
        });
    }
    for (auto& s : savers) s.join();
    EXPECT_EQ(read_file(blocks_path()), shared().inner.lock()->blocks.to_text());
    EXPECT_EQ(read_file(pairs_path()), shared().inner.lock()->pairs.to_text());
}

// Lists set while declines block viewers from another thread: the file ends with the list the
// host holds, each blocked viewer's pair is gone, and a block after the last list is kept.
TEST_F(HostEdits, ListsSetWhileDeclinesBlockEndWithTheHostsListOnDisk) {
    {
        auto in = shared().inner.lock();
        for (int i = 0; i < 20; ++i) {
            in->pairs.upsert(pair_of("S" + std::to_string(i), i + 1));
            in->pairs.upsert(pair_of("D" + std::to_string(i), i + 101));
        }
        in->pairs.upsert(pair_of("kept", 500));
    }
    std::thread setter([&] {
        for (int i = 0; i < 20; ++i) {
            shared().set_blocks({block_for("S" + std::to_string(i)), block_for("kept-not")});
        }
    });
    std::thread decliner([&] {
        for (int i = 0; i < 20; ++i) {
            shared().block({block_for("D" + std::to_string(i)), std::nullopt});
        }
    });
    setter.join();
    decliner.join();
    shared().block({block_for("late"), std::nullopt});

    const auto held = shared().inner.lock()->blocks;
    EXPECT_EQ(read_file(blocks_path()), held.to_text());
    EXPECT_TRUE(held.refuses("S19", std::nullopt));
    EXPECT_TRUE(held.refuses("late", std::nullopt));
    EXPECT_EQ(events("engine-blocked").size(), 41u);
    const auto pairs = engine::pairs::Pairs::read(read_file(pairs_path())).pairs;
    ASSERT_EQ(pairs.entries().size(), 1u);
    EXPECT_EQ(pairs.entries()[0].key, "kept");
    EXPECT_EQ(read_file(pairs_path()), shared().inner.lock()->pairs.to_text());
}

TEST_F(HostEdits, DiscoveryCapacity) {
    const auto with = [&](int pairs, std::optional<int> owner) {
        auto in = shared().inner.lock();
        in->pairs = {};
        for (int i = 0; i < pairs; ++i) in->pairs.upsert(pair_of("K" + std::to_string(i), i + 1));
        in->owner_binding.reset();
        if (owner) in->owner_binding.emplace("acct", std::string(64, 'c'), hex64(*owner));
    };
    with(80, std::nullopt);
    EXPECT_EQ(shared().addressing_checked(), std::nullopt);
    with(80, 500);
    EXPECT_EQ(shared().addressing_checked(), std::optional<std::string>("discovery-capacity"));
    with(79, 500);
    EXPECT_EQ(shared().addressing_checked(), std::nullopt);
    with(80, 1);  // the owner's secret is a pair's: nothing added
    EXPECT_EQ(shared().addressing_checked(), std::nullopt);
    {
        auto in = shared().inner.lock();
        in->owner_binding.emplace("acct", std::string(64, 'c'), "short");
    }
    EXPECT_EQ(shared().addressing_checked(), std::optional<std::string>("invalid-owner-binding"));
    engine::stop_host(engine);
    // Stopped (the record stays): the engine can no longer take it.
}

TEST_F(HostEdits, AStoppedHostIsUnavailable) {
    engine::HostShared& host = shared();
    engine::stop_host(engine);
    EXPECT_EQ(host.addressing_checked(), std::optional<std::string>("host-unavailable"));
    EXPECT_EQ(host.change_password("pw"), std::optional<std::string>("host-unavailable"));
    host.tell("name", "value");  // nothing to send to: no crash
}

TEST_F(HostEdits, ThePasswordAndItsKeychainItemAgree) {
    const std::string item(engine::kPasswordItem);
    EXPECT_EQ(shared().change_password("first"), std::nullopt);
    EXPECT_EQ(keychain->item(item), std::optional<std::string>("first"));
    EXPECT_EQ(shared().status().incoming_mode, "unattended");

    // The keychain refuses: its error is the answer and the old password stays.
    keychain->failure = "locked";
    EXPECT_EQ(shared().change_password("second"), std::optional<std::string>("locked"));
    EXPECT_EQ(shared().inner.lock()->unattended_password->text(), "first");
    EXPECT_EQ(keychain->item(item), std::optional<std::string>("first"));
    keychain->failure.reset();

    EXPECT_EQ(shared().change_password(std::string_view("a\0b", 3)),
              std::optional<std::string>("invalid-password"));
    EXPECT_EQ(keychain->item(item), std::optional<std::string>("first"));

    EXPECT_EQ(shared().change_password(std::nullopt), std::nullopt);
    EXPECT_EQ(keychain->item(item), std::nullopt);
    EXPECT_EQ(shared().status().incoming_mode, "on-request");
}

}  // namespace
