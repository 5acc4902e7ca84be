// The host side as the application assembles it (halvane-binding run), on loopback through the
// local rendezvous and account services with a real keychain: registration, the unattended
// password as a viewer meets it, blocks, and what a restart keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "account_process.h"
#include "base/hex.h"
#include "binding_host.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "tool_process.h"
#include "viewer_gets_in.h"
#include "zn/zn.h"

namespace {

using namespace std::chrono_literals;
using itest::gets_in;
using itest::HostTool;
using itest::read_all;
using nlohmann::json;

// Three tools run one after another on the same data folder: the first sets everything up, the
// second must find it again, and the third meets a damaged settings file. The viewer folders are
// reused too, so a viewer keeps its identity between attempts.
TEST(HostStartTool, RegistersTakesItsPasswordBlocksAndRestarts) {
    itest::TempDir dir("halvane-hoststart");
    itest::RendezvousProcess rendezvous(dir.sub("rv"));
    itest::AccountProcess service(dir.sub("account"));
    ASSERT_TRUE(rendezvous.running() && service.running());
    const std::string rv = "127.0.0.1:" + std::to_string(rendezvous.port());
    const std::vector<std::string> env = {"BRELLIX_RV=" + rv, "BRELLIX_API_URL=" + service.base()};
    const std::string data = dir.sub("app"), host_dir = data + "/data/engine/host";
    std::string id;
    {
        HostTool host(data, env, dir.sub("account") + "/mail.txt");
        const json started = host.call("engine_host_start");
        ASSERT_TRUE(started.contains("ok")) << started.dump();
        EXPECT_EQ(started["ok"]["host_key"].get<std::string>().size(), 64u);
        // The start reply does not show that registration is done, so the id comes from an event
        // that has the online state, the id, an address and its rotation time together.
        const json online = host.event("engine-host", [](const json& s) {
            return s.value("online", false) && s.contains("permanent_id") &&
                   !s.value("address", "").empty() && s["address_rotates_at"].is_string();
        });
        ASSERT_TRUE(online.is_object());
        id = online["permanent_id"];
        // Only the digits of the id file are compared, so separators in it do not matter; the id
        // in the event must be digits alone.
        std::string digits;
        for (char c : read_all(host_dir + "/id")) {
            if (c >= '0' && c <= '9') digits.push_back(c);
        }
        EXPECT_EQ(id, digits);
        // Starting a running host gives the same key again. This is the tool's second call, so the
        // reply checked next has seq 3; another call added before it would shift that number.
        EXPECT_EQ(host.call("engine_host_start")["ok"]["host_key"], started["ok"]["host_key"]);

        // The password: the new one gets in, the old one no longer does, a cleared one neither.
        ASSERT_EQ(host.call("engine_set_unattended", {{"password", "first passphrase"}}),
                  (json{{"reply", "engine_set_unattended"}, {"seq", 3}, {"ok", nullptr}}));
        EXPECT_TRUE(gets_in(rv, dir.sub("viewer"), id, "first passphrase"));
        ASSERT_TRUE(host.call("engine_set_unattended", {{"password", "second passphrase"}}).contains("ok"));
        // This viewer folder got in a moment ago, so the refusal comes from the changed password
        // and not from the viewer's identity.
        EXPECT_FALSE(gets_in(rv, dir.sub("viewer"), id, "first passphrase"));
        EXPECT_TRUE(gets_in(rv, dir.sub("viewer"), id, "second passphrase"));
        ASSERT_TRUE(host.call("engine_clear_unattended").contains("ok"));
        EXPECT_FALSE(gets_in(rv, dir.sub("viewer"), id, "second passphrase"));

        // A blocked viewer is turned away by the engine, whatever password it knows.
        ASSERT_TRUE(host.call("engine_set_unattended", {{"password", "third passphrase"}}).contains("ok"));
        std::array<uint8_t, 32> viewer_pk{};
        // The key belongs to the folder from which the blocked viewer runs below, so it can be
        // blocked before it has ever connected.
        ASSERT_EQ(0, zn_identity_public(dir.sub("blocked").c_str(), viewer_pk.data()));
        const json block = {{"id", "b-v"},
                            {"key", "v"},
                            {"viewer_pk", base::to_hex(viewer_pk)},
                            {"device", "laptop"},
                            {"since", "2026-01-01T00:00:00Z"}};
        // The block list belongs to an owner, and book_open supplies the value that
        // engine_set_blocks expects.
        const json owner = host.call("book_open")["ok"]["owner"];
        const json blocks = {{"owner", owner}, {"entries", {block}}};
        ASSERT_TRUE(host.call("engine_set_blocks", blocks).contains("ok"));
        // The same list is sent twice on purpose: the count below stays at 1, because an unchanged
        // list raises no event.
        ASSERT_TRUE(host.call("engine_set_blocks", blocks).contains("ok"));
        EXPECT_EQ(host.count("engine-blocked"), 1u);
        EXPECT_FALSE(gets_in(rv, dir.sub("blocked"), id, "third passphrase", 3s));
        // The same password works for the other viewer, so the refusal above comes from the block.
        EXPECT_TRUE(gets_in(rv, dir.sub("viewer"), id, "third passphrase"));

        ASSERT_TRUE(host.call("engine_set_allow_agents", {{"on", false}}).contains("ok"));
        // The host stops and the tool ends inside this block, before the next tool opens the same
        // data folder.
        ASSERT_TRUE(host.call("engine_host_stop").contains("ok"));
        EXPECT_EQ(host.finish(), 0);
    }
    // A restart: the account and the password from the keychain, the settings and blocks from
    // the stores.
    HostTool again(data, env, "");
    const json restarted = again.call("engine_host_start");
    ASSERT_TRUE(restarted.contains("ok")) << restarted.dump();
    // No password is set in this run, so the mode shows that the earlier one was found again.
    EXPECT_EQ(restarted["ok"]["incoming_mode"], "unattended");
    EXPECT_EQ(restarted["ok"]["allow_agents"], false);
    ASSERT_TRUE(again.event("engine-host", [](const json& s) { return s.value("online", false); })
                    .is_object());
    EXPECT_TRUE(gets_in(rv, dir.sub("viewer"), id, "third passphrase"));
    EXPECT_FALSE(gets_in(rv, dir.sub("blocked"), id, "third passphrase", 3s));
    EXPECT_EQ(again.finish(), 0);

    // A damaged settings file: the host starts with the defaults, and its bytes are kept aside.
    const std::string damaged = "{\"allow_agents\": fal";
    // The temporary stream closes at the end of this statement, so the cut-off JSON is in the file
    // before the next tool starts.
    std::ofstream(host_dir + "/settings.json", std::ios::binary | std::ios::trunc) << damaged;
    HostTool third(data, env, "");
    const json fresh = third.call("engine_host_start");
    ASSERT_TRUE(fresh.contains("ok")) << fresh.dump();
    // The earlier run saved false here, so true can come only from the default.
    EXPECT_EQ(fresh["ok"]["allow_agents"], true);
    EXPECT_EQ(fresh["ok"]["accept_requests"], false);
    std::vector<std::string> kept;
    // The end of the kept file's name is not known beforehand, so the folder is searched by
    // prefix. Exactly one match is expected, with the damaged bytes unchanged.
    for (const auto& entry : std::filesystem::directory_iterator(host_dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("settings.json.damaged-")) kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_all(kept[0]), damaged);
    EXPECT_EQ(third.finish(), 0);
}

// A stored pair gives the host an additional number, derived from the pair's secret and the time.
// The viewer gets in by that number, the pair is revoked while the host runs, and the same way in
// must then fail.
TEST(HostStartTool, APairsAliasFindsTheHostUntilThePairIsForgotten) {
    itest::TempDir dir("halvane-hostpair");
    itest::RendezvousProcess rendezvous(dir.sub("rv"));
    itest::AccountProcess service(dir.sub("account"));
    ASSERT_TRUE(rendezvous.running() && service.running());
    const std::string rv = "127.0.0.1:" + std::to_string(rendezvous.port());
    const std::string data = dir.sub("app"), host_dir = data + "/data/engine/host";
    const itest::StoredPair pair;
    // The pair has to be on disk before the host starts, as no call in this test adds it later.
    pair.write_into(data);

    HostTool host(data, {"BRELLIX_RV=" + rv, "BRELLIX_API_URL=" + service.base()},
                  dir.sub("account") + "/mail.txt");
    ASSERT_TRUE(host.call("engine_host_start").contains("ok"));
    ASSERT_TRUE(host.event("engine-host", [](const json& s) { return s.value("online", false); })
                    .is_object());
    ASSERT_TRUE(host.call("engine_set_unattended", {{"password", "pair passphrase"}}).contains("ok"));
    // The number depends on the current minute, so it is worked out anew for each attempt; a
    // stored one could be out of date. The cast drops the seconds: 119 seconds after the epoch is
    // minute 1, and 120 is minute 2.
    const auto alias = [&] {
        const auto minute =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::minutes>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
        return std::to_string(zn_alias(pair.secret.data(), 113, minute, 0));
    };
    EXPECT_TRUE(gets_in(rv, dir.sub("viewer"), alias(), "pair passphrase"));

    ASSERT_TRUE(host.call("engine_revoke_returning", {{"id", "p-aaaa-bbbb-cccc"}}).contains("ok"));
    EXPECT_EQ(json::parse(read_all(host_dir + "/pairs.json")), json::array());
    // The password is still set, so the viewer fails because its alias no longer leads to the
    // host.
    EXPECT_FALSE(gets_in(rv, dir.sub("viewer"), alias(), "pair passphrase", 3s));
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
