// Device grants on a running owner-bound host: the listing, a change carried into the host and its
// file, the admission guard reading the grants, and the access facts with their policy revision.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "account/client_internals.h"
#include "account/offline_client.h"
#include "base/hex.h"
#include "engine/access_facts.h"
#include "engine/device_grants.h"
#include "engine/incoming.h"
#include "host_fixture.h"
#include "incoming_peers.h"

namespace {

using nlohmann::json;
namespace dg = engine::device_grants;

// Drives a launched host through its grant commands and looks for the outcome in the host's state,
// in device-grants.json and in the engine-access-policy events. A grant is named by "g-" and the
// viewer's key in lower-case hex, and a change must give the revision the grant has now. The
// policy has a revision of its own, which also rises when the password or the pairs change. Host
// state is reached through shared().inner.lock(), and native_calls is held where a test calls
// policy code directly or needs the file to be settled. Two derived fixtures reuse the setup for
// restarts and for threads.
const std::string kAccount = "acct-1";

class DeviceGrantsHost : public apptest::HostFixture {
  protected:
    void SetUp() override {
        offline_ = test_support::offline_client();
        ASSERT_TRUE(test_support::sign_in_offline(*offline_.client, kAccount, std::nullopt));
        // The client moves into a shared_ptr so that the service can hand out the same one at each
        // call. offline_ stays a member because its secrets are still used by a test below.
        std::shared_ptr<account::Client> client = std::move(offline_.client);
        services->account_client = [client] { return client; };
        ASSERT_TRUE(launch());
        host_key = *shared().host_key.get();
        // The account and host key must be those of the signed-in client and the running host.
        // Tests change one of them to see the commands refused. The key is known only after
        // launch().
        shared().inner.lock()->owner_binding.emplace(kAccount, host_key, std::string(64, 'e'));
        // A fresh signing pair for each test. The host gets the public half under its key id,
        // which lets it identify tickets that viewer() signs with the secret half.
        crypto_sign_keypair(sign_pk.data(), sign_sk.data());
        *shared().keys.lock() = {{engine::host_ticket::key_id(sign_pk), sign_pk}};
    }

    std::string file() const { return folder + "/device-grants.json"; }

    // A viewer with a ticket the host identifies (or an agent's), seeded key.
    PeerInfo viewer(uint8_t seed, bool agent = false) {
        PeerInfo p = incoming_test::peer(seed);
        namespace ht = engine::host_ticket;
        ht::Fields f;
        f.kid = ht::key_id(sign_pk);
        f.host_id = p.looked_up_by;
        // The ticket names the same key that the peer presents.
        std::copy(std::begin(p.viewer_key), std::end(p.viewer_key), f.viewer_pk.begin());
        f.name = "ann@example.org";
        // Bit 0 of the flags marks an agent's ticket.
        if (agent) f.flags |= 1;
        f.not_after = 0xffffffff;
        const auto ticket = ht::make(f, sign_sk);
        std::copy(ticket.begin(), ticket.end(), p.auth_info);
        p.auth_info_len = static_cast<uint32_t>(ticket.size());
        return p;
    }
    // Repeats one hex digit 64 times, so key_of(1) is all ones. It is a well-formed key for
    // listings; tests that admit viewer(3) pair it under the hex of its real key instead.
    static std::string key_of(uint8_t seed) {
        return std::string(64, "0123456789abcdef"[seed % 16]);
    }
    // Puts the pair straight into the host's list in memory, with no save. viewer_pk is taken as
    // given, so a test can store one that is upper-case or not hex at all.
    void pair(uint8_t seed, const std::string& viewer_pk) {
        engine::pairs::Pair p;
        p.id = "p-k" + std::to_string(seed);
        p.key = "k" + std::to_string(seed);
        p.viewer_pk = viewer_pk;
        p.secret = std::string(64, 'a');
        p.name = "Ann";
        p.device = "laptop";
        p.since = "2026-01-02T03:04:05Z";
        shared().inner.lock()->pairs.upsert(std::move(p));
    }
    // revision is the one the caller believes the grant has: 0 for a grant not yet made, then one
    // more after each accepted change.
    engine::Result<json> set(const std::string& id, uint64_t revision, bool enabled,
                             json perms = json::array({"view", "input"})) {
        return dg::engine_set_device_grant(
            binding, {{"id", id}, {"revision", revision}, {"enabled", enabled}, {"perms", perms}});
    }
    // Folds success and refusal into one text, so a table can hold either as its expected result.
    std::string result(const engine::Result<json>& r) { return r.ok() ? "ok" : r.error(); }

    test_support::OfflineClient offline_;
    std::string host_key;
    std::array<uint8_t, 32> sign_pk{};
    std::array<uint8_t, 64> sign_sk{};
};

TEST_F(DeviceGrantsHost, ARememberedViewerIsListedThenGrantedAndWritten) {
    pair(1, key_of(1));
    auto listed = dg::engine_device_grants(binding);
    ASSERT_TRUE(listed.ok()) << listed.error();
    // A paired viewer without a grant is still listed: disabled, at revision 0 and with all four
    // perms. That 0 is what the first change has to give.
    EXPECT_EQ(listed.value(),
              json::parse(R"({"available":true,"linked_perms":[["clipboard","files"]],"clients":[
        {"id":"g-)" + key_of(1) +
                          R"(","name":"Ann","device":"laptop","since":"2026-01-02T03:04:05Z",
         "enabled":false,"revision":0,"perms":["view","input","clipboard","files"]}]})"));

    auto changed = set("g-" + key_of(1), 0, true);
    ASSERT_TRUE(changed.ok()) << changed.error();
    // The name comes from the pair, as the change itself carries only id, revision, enabled and
    // perms.
    const json& c = changed.value()["clients"][0];
    EXPECT_EQ(c["revision"], 1);
    EXPECT_EQ(c["enabled"], true);
    EXPECT_EQ(c["perms"], json::array({"view", "input"}));
    EXPECT_EQ(c["name"], "Ann");
    EXPECT_EQ(changed.value()["clients"].size(), 1u);
    const auto policy = events("engine-access-policy");
    // One change sends one event. The revision in it is the policy's, which here happens to equal
    // the grant's.
    ASSERT_EQ(policy.size(), 1u);
    EXPECT_EQ(policy[0], (json{{"account_id", kAccount}, {"host_key", host_key}, {"revision", 1}}));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // Only the file's owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto stored = engine::grants::Grants::from_text(apptest::read_file(file()));
    ASSERT_TRUE(stored.ok());
    // The file must read back as the very store the host holds, policy revision included.
    EXPECT_EQ(stored.value(), *shared().inner.lock()->grants);
    EXPECT_EQ(stored.value().policy_revision(), 1u);

    // A stale revision changes nothing, on disk or in the host.
    const std::string before = apptest::read_file(file());
    // The grant is at 1 by now, so 0 is out of date.
    EXPECT_EQ(result(set("g-" + key_of(1), 0, false)), "device-grant-stale");
    EXPECT_EQ(apptest::read_file(file()), before);
    EXPECT_EQ(events("engine-access-policy").size(), 1u);
}

TEST_F(DeviceGrantsHost, ChangesAreRefusedWithTheirReasons) {
    pair(1, key_of(1));
    struct Case {
        const char* name;
        json args;
        std::string result;
    };
    // Arguments of the wrong type or missing get the message that names the command and the
    // member, while well-typed ones get a short code. The stale row gives 4 for a grant that does
    // not exist yet and so stands at 0. No row changes the host, so they do not depend on their
    // order.
    const Case cases[] = {
        {"id without g-",
         {{"id", key_of(1)}, {"revision", 0}, {"enabled", true}, {"perms", {"view"}}},
         "invalid-device-grant"},
        {"upper-case id",
         {{"id", "g-" + std::string(64, 'A')},
          {"revision", 0},
          {"enabled", true},
          {"perms", {"view"}}},
         "invalid-device-grant"},
        {"short id",
         {{"id", "g-abc"}, {"revision", 0}, {"enabled", true}, {"perms", {"view"}}},
         "invalid-device-grant"},
        {"unknown device enabled",
         {{"id", "g-" + key_of(2)}, {"revision", 0}, {"enabled", true}, {"perms", {"view"}}},
         "device-not-paired"},
        {"stale",
         {{"id", "g-" + key_of(1)}, {"revision", 4}, {"enabled", true}, {"perms", {"view"}}},
         "device-grant-stale"},
        {"revision as text",
         {{"id", "g-" + key_of(1)}, {"revision", "0"}, {"enabled", true}, {"perms", {"view"}}},
         "invalid args `revision` for command `engine_set_device_grant`: invalid type: string, "
         "expected u64"},
        {"negative revision",
         {{"id", "g-" + key_of(1)}, {"revision", -1}, {"enabled", true}, {"perms", {"view"}}},
         "invalid args `revision` for command `engine_set_device_grant`: invalid type: number, "
         "expected u64"},
        {"perms missing",
         {{"id", "g-" + key_of(1)}, {"revision", 0}, {"enabled", true}},
         "invalid args `perms` for command `engine_set_device_grant`: command "
         "engine_set_device_grant missing required key perms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(result(dg::engine_set_device_grant(binding, c.args)), c.result) << c.name;
    }
    // Disabling a device nobody knows is allowed, and leaves it undescribed.
    auto disabled = set("g-" + key_of(2), 0, false);
    ASSERT_TRUE(disabled.ok()) << disabled.error();
    EXPECT_EQ(shared().inner.lock()->grants->entries()[0].name, "");
}

TEST_F(DeviceGrantsHost, AccountAndHostStatesRefuseTheCommands) {
    pair(1, key_of(1));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string listing, change;
    };
    // The listing is refused when no account client is there or another account is bound. A change
    // also needs the grants and a binding for this host's own key, so three rows list without
    // error and still refuse the change.
    const Case cases[] = {
        {"another account bound",
         [&] { shared().inner.lock()->owner_binding->account_id = "acct-2"; }, "unauthorized",
         "unauthorized"},
        {"binding for another host key",
         [&] { shared().inner.lock()->owner_binding->host_key = std::string(64, 'f'); }, "ok",
         "device-grants-unavailable"},
        {"no account client", [&] { services->account_client = nullptr; }, "unauthorized",
         "unauthorized"},
        {"grants unavailable", [&] { shared().inner.lock()->grants.reset(); }, "ok",
         "device-grants-unavailable"},
        {"no binding", [&] { shared().inner.lock()->owner_binding.reset(); }, "ok",
         "device-grants-unavailable"},
    };
    for (const auto& c : cases) {
        // Copies taken before the row and put back after it, so that one row's state does not
        // reach the next. The lock lasts only for its statement, which leaves it free when the
        // commands run.
        const auto binding_before = shared().inner.lock()->owner_binding;
        const auto grants_before = shared().inner.lock()->grants;
        const auto client_before = services->account_client;
        c.arrange();
        EXPECT_EQ(result(dg::engine_device_grants(binding)), c.listing) << c.name;
        EXPECT_EQ(result(set("g-" + key_of(1), 0, true)), c.change) << c.name;
        // A refused change must not even create the file.
        EXPECT_FALSE(std::filesystem::exists(file())) << c.name;
        shared().inner.lock()->owner_binding = binding_before;
        shared().inner.lock()->grants = grants_before;
        services->account_client = client_before;
    }
    // The pair is still there, yet without grants the listing is empty and marked unavailable, and
    // carries no linked_perms.
    shared().inner.lock()->grants.reset();
    EXPECT_EQ(dg::engine_device_grants(binding).value(),
              (json{{"available", false}, {"clients", json::array()}}));
    // Once the host has stopped, the two commands answer with different texts.
    engine::stop_host(engine);
    EXPECT_EQ(result(dg::engine_device_grants(binding)), "the host is not started");
    EXPECT_EQ(result(set("g-" + key_of(1), 0, true)), "host-unavailable");
}

TEST_F(DeviceGrantsHost, TheListingReadsTheRefreshTokenAgainUnderItsGuard) {
    pair(1, key_of(1));
    test_support::MemorySecrets& secrets = *offline_.secrets;
    // The first change makes reads fail while the item stays; the second takes the item away. The
    // listing reports them differently.
    const auto unreadable = [](test_support::MemorySecrets& s) { s.read_failure = "locked"; };
    const auto gone = [](test_support::MemorySecrets& s) {
        s.items.erase(s.items.find(account::kRefreshTokenItem));
    };
    struct Case {
        const char* name;
        int at_read;  // of the refresh token's item, from 1
        std::function<void(test_support::MemorySecrets&)> change;
        const char* listing;
    };
    // The token is read more than once in a listing. A failure already at the first read ends as
    // "network", and one that starts at the second as "internal". A token gone by the second read
    // means "unauthorized".
    const Case cases[] = {
        {"unreadable from the start", 1, unreadable, "network"},
        {"unreadable at the listing's own read", 2, unreadable, "internal"},
        {"gone at the listing's own read", 2, gone, "unauthorized"},
    };
    for (const auto& c : cases) {
        const auto items = secrets.items;
        int reads = 0;
        // Runs before a secret is read. Reads of other items are not counted, and the change is
        // made once, just ahead of the read numbered at_read.
        secrets.before_read = [&](std::string_view name) {
            if (name == account::kRefreshTokenItem && ++reads == c.at_read) c.change(secrets);
        };
        EXPECT_EQ(result(dg::engine_device_grants(binding)), c.listing) << c.name;
        // The hook refers to reads and c, which end with this pass, so it is taken off before they
        // go.
        secrets.before_read = nullptr;
        secrets.read_failure.reset();
        secrets.items = items;
    }
    EXPECT_TRUE(dg::engine_device_grants(binding).ok());
}

TEST_F(DeviceGrantsHost, AWriteFailureLeavesFileAndStoreUnchanged) {
    pair(1, key_of(1));
    // Makes the file and brings the grant to revision 1. The change below can then give 1, so it
    // gets past the stale check and fails at the write.
    ASSERT_TRUE(set("g-" + key_of(1), 0, false).ok());
    const auto before = *shared().inner.lock()->grants;
    const std::string text = apptest::read_file(file());
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());  // a directory where the file goes
    EXPECT_EQ(result(set("g-" + key_of(1), 1, true)), "device-grants-save-failed");
    // The host's store must not run ahead of the file: a failed write leaves it at the old grants.
    EXPECT_EQ(*shared().inner.lock()->grants, before);
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    // The one event is from the first change; the failed one sends none.
    EXPECT_EQ(events("engine-access-policy").size(), 1u);
}

TEST_F(DeviceGrantsHost, ListingMergesGrantsPairsAndTheSessionViewerOnce) {
    // Three sources meet here. The upper-case pair and the grant are one client, the pair that is
    // not hex is left out, and the session's viewer is added, which makes two.
    pair(1, std::string(64, 'B'));  // upper-case key, listed lower-cased
    pair(2, "not-hex");
    ASSERT_TRUE(set("g-" + std::string(64, 'b'), 0, true, {"view", "files"}).ok());
    {
        // The block ends the hold on the host state before the listing is asked for.
        auto in = shared().inner.lock();
        in->session_peer = incoming_test::peer(0x11);
        in->viewer.device = "phone";
    }
    const json clients = dg::engine_device_grants(binding).value()["clients"];
    ASSERT_EQ(clients.size(), 2u) << clients.dump();
    EXPECT_EQ(clients[0]["id"], "g-" + std::string(64, 'b'));
    // files was granted without clipboard, but the two are linked, so clipboard comes with it.
    EXPECT_EQ(clients[0]["perms"], json::array({"view", "clipboard", "files"}));
    EXPECT_EQ(clients[1]["id"], "g-" + std::string(64, '1'));
    EXPECT_EQ(clients[1]["name"], "phone");  // not identified: the device text
    EXPECT_TRUE(engine::grants::utc_stamp(clients[1]["since"].get<std::string>()));

    // The session's viewer can be granted without a pair, and is described from the session.
    ASSERT_TRUE(set("g-" + std::string(64, '1'), 0, true).ok());
    // A new grant goes to the end of the entries.
    const auto& g = shared().inner.lock()->grants->entries().back();
    EXPECT_EQ(g.device, "phone");
    EXPECT_TRUE(engine::grants::utc_stamp(g.since));
}

TEST_F(DeviceGrantsHost, TheGuardAdmitsByAnEnabledGrantOnly) {
    const PeerInfo ann = viewer(3);
    const std::string id = "g-" + base::to_hex(ann.viewer_key);
    // Paired under the real key in hex, so the grant can be made and the guard can find it by the
    // key the peer presents.
    pair(3, base::to_hex(ann.viewer_key));
    struct Case {
        const char* name;
        bool enabled;
        json perms;
        int admission;
        std::vector<std::string> rights;
        bool input, clipboard;
    };
    // An admission of 1 lets the viewer in by the grant, and 0 means the grant did not. The last
    // row gives files alone and gets clipboard as well.
    const Case cases[] = {
        {"disabled", false, {"view", "input"}, 0, {}, false, false},
        {"input only", true, {"view", "input"}, 1, {"view", "input"}, true, false},
        {"files only", true, {"view", "files"}, 1, {"view", "clipboard", "files"}, false, true},
    };
    uint64_t revision = 0;
    for (const auto& c : cases) {
        // Accepted changes raise the grant's revision by one, so the three rows give 0, 1 and 2.
        ASSERT_TRUE(set(id, revision++, c.enabled, c.perms).ok()) << c.name;
        EXPECT_EQ(engine::incoming::admit(&shared(), &ann), c.admission) << c.name;
        const auto admitted = shared().inner.lock()->admitted;
        EXPECT_EQ(admitted.has_value(), c.admission == 1) << c.name;
        if (admitted) {
            EXPECT_EQ(admitted->rights, c.rights) << c.name;
        }
    }
    // With the password, as an agent, blocked, or without grants: never by the grant.
    PeerInfo with_password = ann;
    with_password.password_proven = 1;
    EXPECT_EQ(engine::incoming::admit(&shared(), &with_password), 0);
    const PeerInfo agent = viewer(3, true);
    EXPECT_EQ(engine::incoming::admit(&shared(), &agent), 0);
    shared().inner.lock()->owner_binding->account_id = "acct-2";
    EXPECT_EQ(engine::incoming::admit(&shared(), &ann), 0);
    // Put back first, so that the next refusal comes from the missing grants alone.
    shared().inner.lock()->owner_binding->account_id = kAccount;
    shared().inner.lock()->grants.reset();
    EXPECT_EQ(engine::incoming::admit(&shared(), &ann), 0);
}

TEST_F(DeviceGrantsHost, AccessFactsRaiseTheRevisionToTheFloorOnce) {
    // The pair is stored in upper case and the grant in lower case. has_pair is true only if the
    // two are compared without regard to case.
    pair(1, std::string(64, 'B'));
    ASSERT_TRUE(set("g-" + std::string(64, 'b'), 0, true).ok());
    auto facts = engine::access_facts::snapshot(shared(), kAccount, 0);
    ASSERT_TRUE(facts.ok() && facts.value());
    EXPECT_EQ(facts.value()->revision, 1u);
    EXPECT_FALSE(facts.value()->common_password);
    EXPECT_TRUE(facts.value()->grants.at(std::string(64, 'b')).has_pair);

    // The last argument is a floor the policy revision must exceed. At revision 1 a floor of 9
    // raises it to 10, and the new number is written to the file.
    facts = engine::access_facts::snapshot(shared(), kAccount, 9);
    ASSERT_TRUE(facts.ok() && facts.value());
    EXPECT_EQ(facts.value()->revision, 10u);
    const std::string raised = apptest::read_file(file());
    EXPECT_EQ(engine::grants::Grants::from_text(raised).value().policy_revision(), 10u);
    // 10 is already above 9, so asking again neither raises the number nor rewrites the file.
    facts = engine::access_facts::snapshot(shared(), kAccount, 9);
    EXPECT_EQ(facts.value()->revision, 10u);
    EXPECT_EQ(apptest::read_file(file()), raised);

    // Another account is not an error: the call succeeds and holds no facts. A floor of 2 to the
    // power 53 is an error, and neither call touches the file.
    EXPECT_FALSE(engine::access_facts::snapshot(shared(), "acct-2", 0).value());
    EXPECT_EQ(engine::access_facts::snapshot(shared(), kAccount, uint64_t{1} << 53).error(),
              "device-policy-revision");
    EXPECT_EQ(apptest::read_file(file()), raised);
    EXPECT_EQ(events("engine-access-policy").size(), 1u);  // the facts send no event
}

TEST_F(DeviceGrantsHost, ThePasswordAndThePairsRaiseThePolicy) {
    ASSERT_TRUE(set("g-" + key_of(5), 0, false).ok());  // revision 1
    // change_password returns something only on failure, hence the ASSERT_FALSE. A password now
    // exists, so the policy goes from 1 to 2 and the facts say so.
    ASSERT_FALSE(shared().change_password(std::string_view("hunter2")));
    EXPECT_EQ(events("engine-access-policy").back()["revision"], 2);
    EXPECT_TRUE(engine::access_facts::snapshot(shared(), kAccount, 0).value()->common_password);

    pair(6, key_of(6));
    // save_pairs() can return before its work is done on another thread, so the test waits up to
    // ten seconds for the third event.
    shared().save_pairs();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events("engine-access-policy").size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(events("engine-access-policy").size(), 3u);
    EXPECT_EQ(events("engine-access-policy").back()["revision"], 3);
    std::lock_guard calls(shared().native_calls);  // the saver has finished with the file
    EXPECT_EQ(
        engine::grants::Grants::from_text(apptest::read_file(file())).value().policy_revision(),
        3u);
}

TEST_F(DeviceGrantsHost, WithoutABindingThePolicyChangesNothing) {
    engine::HostShared& host = shared();
    host.inner.lock()->owner_binding.reset();
    // policy_changed_locked expects its caller to hold native_calls. Without a binding it reports
    // no error, writes no file and sends no event.
    std::lock_guard calls(host.native_calls);
    EXPECT_FALSE(engine::access_facts::policy_changed_locked(host));
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(events("engine-access-policy").empty());
}

TEST_F(DeviceGrantsHost, APolicyWriteFailureKeepsTheOldRevision) {
    ASSERT_TRUE(set("g-" + key_of(5), 0, false).ok());
    std::filesystem::remove(file());
    // A directory in the file's place makes the write fail, and the revision in memory then has to
    // stay at 1, in step with what was last written.
    std::filesystem::create_directory(file());
    engine::HostShared& host = shared();
    std::lock_guard calls(host.native_calls);
    EXPECT_EQ(engine::access_facts::policy_changed_locked(host), "device-policy-save-failed");
    EXPECT_EQ(host.inner.lock()->grants->policy_revision(), 1u);
}

}  // namespace

namespace {

class DeviceGrantsFile : public DeviceGrantsHost {
  protected:
    // Stops the host and launches it again within the same fixture, then binds it by hand to the
    // same account and the key it had before.
    void restart() {
        engine::stop_host(engine);
        ASSERT_TRUE(launch());
        shared().inner.lock()->owner_binding.emplace(kAccount, host_key, std::string(64, 'e'));
    }
};

TEST_F(DeviceGrantsFile, ARestartKeepsTheGrants) {
    pair(1, key_of(1));
    ASSERT_TRUE(set("g-" + key_of(1), 0, true).ok());
    // Taken by value, as the restart replaces the host's own store.
    const auto before = *shared().inner.lock()->grants;
    restart();
    // Grants belong to an account and a host key together, so they are of use after a restart only
    // if the key is the same.
    EXPECT_EQ(*shared().host_key.get(), host_key);
    ASSERT_TRUE(shared().inner.lock()->grants);
    EXPECT_EQ(*shared().inner.lock()->grants, before);
}

TEST_F(DeviceGrantsFile, ADamagedFileMakesGrantsUnavailableAndIsLeftAlone) {
    pair(1, key_of(1));
    // This is valid JSON with a known version, but the member "extra" is enough for the file to
    // count as damaged.
    const std::string damaged = R"({"version":1,"entries":[],"extra":true})";
    apptest::write_file(file(), damaged);
    restart();
    // The first pair was only in memory and went with the old host.
    pair(1, key_of(1));
    EXPECT_EQ(dg::engine_device_grants(binding).value(),
              (json{{"available", false}, {"clients", json::array()}}));
    EXPECT_EQ(result(set("g-" + key_of(1), 0, true)), "device-grants-unavailable");
    // The snapshot itself succeeds; it just holds no facts.
    EXPECT_FALSE(engine::access_facts::snapshot(shared(), kAccount, 0).value());
    EXPECT_EQ(engine::incoming::admit(&shared(),
                                      [&] {
                                          // static keeps the peer alive after the lambda returns
                                          // its address.
                                          static PeerInfo p = viewer(1);
                                          return &p;
                                      }()),
              0);
    // Saving the pairs and changing the password would normally raise the policy. With the grants
    // unavailable both still go through, but neither may overwrite the damaged file or send an
    // event.
    shared().save_pairs();
    ASSERT_FALSE(shared().change_password(std::string_view("pw")));
    std::lock_guard calls(shared().native_calls);  // a saver, if one started, is done
    EXPECT_EQ(apptest::read_file(file()), damaged);
    EXPECT_TRUE(events("engine-access-policy").empty());
}

}  // namespace

namespace {

TEST(AccessFactsPrepare, OnlyAPasswordAnswerOfZeroOrOneGivesFacts) {
    const std::string host(64, 'a'), stamp = "2026-12-16T22:00:00Z";
    engine::grants::Grants store;
    ASSERT_TRUE(store.set("acct", host, std::string(64, 'c'), 0, true, {}).ok());
    // The password answer 0 means no common password and 1 means there is one. Other numbers give
    // no facts at all, rather than a guess either way.
    const std::pair<uint32_t, std::optional<bool>> cases[] = {
        {0, false}, {1, true}, {2, std::nullopt}, {255, std::nullopt}};
    for (const auto& [password, common] : cases) {
        // The result carries a store of its own. The one passed in stays at revision 1, so each
        // row with facts starts there and goes past the floor of 3 to 4.
        auto made = engine::access_facts::prepare_snapshot(store, "acct", host, password,
                                                           {std::string(64, 'c')}, 3, stamp);
        ASSERT_TRUE(made.ok()) << password;
        ASSERT_EQ(made.value().has_value(), common.has_value()) << password;
        if (!common) continue;
        EXPECT_EQ(made.value()->facts.common_password, *common);
        EXPECT_TRUE(made.value()->changed);
        EXPECT_EQ(made.value()->store.policy_revision(), 4u);
        EXPECT_TRUE(made.value()->facts.grants.begin()->second.has_pair);
    }
    // For another host key the facts are still given, but the grants made for the first host are
    // not among them.
    auto other = engine::access_facts::prepare_snapshot(store, "acct", std::string(64, 'b'), 0, {},
                                                        0, stamp);
    ASSERT_TRUE(other.ok() && other.value());
    EXPECT_TRUE(other.value()->facts.grants.empty());
}

TEST(AccessFactsPrepare, PairedKeysAreLowerCaseAndOnlyDecodable) {
    engine::pairs::Pairs pairs;
    // The first key is 64 hex digits in upper case and comes out in lower case. The second is too
    // short, and the third has the right length but starts with letters that are not hex, so both
    // are left out.
    for (const char* pk :
         {"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789", "short",
          "zz"
          "cdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"}) {
        engine::pairs::Pair p;
        p.key = pk;
        p.id = std::string("p-") + pk;
        p.viewer_pk = pk;
        p.secret = std::string(64, '1');
        pairs.upsert(p);
    }
    EXPECT_EQ(engine::access_facts::paired_keys(pairs),
              (std::set<std::string>{
                  "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"}));
}

}  // namespace

namespace {

class DeviceGrantsConcurrent : public DeviceGrantsHost {};

// Runs the changes on the test's own thread while one thread asks for admission, one takes
// snapshots and one saves pairs. torn counts answers that mix two states or fail; gtest checks are
// made only after the threads have ended.
TEST_F(DeviceGrantsConcurrent, ChangesSnapshotsAndSaversWhileViewersAsk) {
    const PeerInfo ann = viewer(3);
    const std::string id = "g-" + base::to_hex(ann.viewer_key);
    pair(3, base::to_hex(ann.viewer_key));
    constexpr int kChanges = 30, kSaves = 10;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread asker([&] {
        while (!done.load()) {
            const int admission = engine::incoming::admit(&shared(), &ann);
            const auto admitted = shared().inner.lock()->admitted;
            // The changes alternate between two sets of perms, so an admitted viewer must have
            // exactly one of them. Any other mix would come from a grant read halfway through a
            // change.
            if (admission == 1 && admitted &&
                admitted->rights != std::vector<std::string>{"view", "input"} &&
                admitted->rights != std::vector<std::string>{"view", "clipboard", "files"})
                ++torn;
            if (admission == -1) ++torn;
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            // A floor of 0 is already exceeded once a change is in, so these snapshots add nothing
            // to the policy revision of their own.
            auto facts = engine::access_facts::snapshot(shared(), kAccount, 0);
            if (!facts.ok()) ++torn;
        }
    });
    std::thread saver([&] {
        for (int i = 0; i < kSaves; ++i) shared().save_pairs();
    });
    for (int i = 0; i < kChanges; ++i) {
        // Disabled when i divides by 3, and files on even i. So i = 0 is disabled with files, 1 is
        // enabled with input, and 2 is enabled with files. Only this thread changes the grant, so
        // its revision is always i.
        const json perms = i % 2 ? json{"view", "input"} : json{"view", "files"};
        ASSERT_TRUE(set(id, static_cast<uint64_t>(i), i % 3 != 0, perms).ok()) << i;
    }
    saver.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Joining the thread that called save_pairs() does not mean the saves are done. The 30 changes
    // and 10 saves send one event apiece, so the wait is for 40.
    while (events("engine-access-policy").size() < kChanges + kSaves &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Set only after the wait, so that the asker and the reader also overlap with the last saves.
    done.store(true);
    asker.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    ASSERT_EQ(events("engine-access-policy").size(), size_t{kChanges + kSaves});
    // The engine's host lock comes before native_calls: take the record first.
    engine::HostShared& host = shared();
    std::lock_guard calls(host.native_calls);
    const auto stored = engine::grants::Grants::from_text(apptest::read_file(file()));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), *host.inner.lock()->grants);
    // The saves raise the policy revision but not the grant's own, which counts just the 30
    // changes.
    EXPECT_EQ(stored.value().entries()[0].revision, uint64_t{kChanges});
}

}  // namespace
