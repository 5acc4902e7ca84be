// The host's option and list rows through halvane-binding run on loopback: the checks that come
// before the host lookup, the unattended password as a viewer meets it, settings that survive a
// restart, the block list with and without a running host, and stores that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

namespace host_rows {

using namespace std::chrono_literals;
using itest::gets_in;
using itest::HostTool;
using itest::read_all;
using nlohmann::json;

// The reply's error text, or "ok".
std::string outcome(const json& reply) {
    if (reply.contains("ok")) return "ok";
    return reply.value("error", reply.dump());
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A store replaced by a non-empty folder: no rename can replace it, also for root.
void make_unwritable(const std::string& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path + "/keep");
}

void make_writable(const std::string& path) {
    std::filesystem::remove_all(path);
}

struct Loopback {
    itest::TempDir dir{"halvane-hostrows"};
    itest::RendezvousProcess rendezvous{dir.sub("rv")};
    itest::AccountProcess service{dir.sub("account")};
    std::string rv = "127.0.0.1:" + std::to_string(rendezvous.port());
    std::vector<std::string> env = {"BRELLIX_RV=" + rv, "BRELLIX_API_URL=" + service.base()};
    std::string data = dir.sub("app");
    std::string host_dir = data + "/data/engine/host";
};

TEST(HostRowsTool, OptionsAreCheckedFirstHeldWhenUnsavedAndKeptOverARestart) {
    Loopback net;
    ASSERT_TRUE(net.rendezvous.running() && net.service.running());
    std::string id;
    {
        HostTool host(net.data, net.env, net.dir.sub("account") + "/mail.txt");
        // Before any host: the argument checks answer first, the rest the lookup's text.
        const std::string nul12("abcde\0ghijkl", 12);
        const struct {
            const char* cmd;
            json args;
            std::string expected;
        } before[] = {
            {"engine_set_unattended", {{"password", "abcdefghijk"}}, "too short"},
            {"engine_set_unattended", {{"password", nul12}}, "too short"},
            {"engine_set_unattended", {{"password", std::string(128, 'a')}}, "too long"},
            {"engine_set_address_mode", {{"mode", "Rotating"}}, "unknown mode"},
            {"engine_set_address_mode", {{"mode", ""}}, "unknown mode"},
            {"engine_set_accept", {{"on", false}}, "the host is not started"},
            {"engine_set_unattended",
             {{"password", std::string(127, 'a')}},
             "the host is not started"},
        };
        for (const auto& c : before)
            EXPECT_EQ(outcome(host.call(c.cmd, c.args)), c.expected) << c.cmd << c.args.dump();
        EXPECT_FALSE(std::filesystem::exists(net.host_dir + "/settings.json"));

        ASSERT_TRUE(host.call("engine_host_start").contains("ok"));
        const json online = host.event("engine-host", [](const json& s) {
            return s.value("online", false) && s.contains("permanent_id");
        });
        ASSERT_TRUE(online.is_object());
        id = online["permanent_id"];

        // Clearing a password that is not set answers null and shows "on-request".
        const size_t shown = host.count("engine-host");
        EXPECT_EQ(outcome(host.call("engine_clear_unattended")), "ok");
        ASSERT_GT(host.count("engine-host"), shown);

        // Twelve Cyrillic letters (24 bytes) are taken; the viewer gets in with them, not with
        // the earlier password.
        const std::string cyrillic = "парольпароль";
        ASSERT_EQ(outcome(host.call("engine_set_unattended", {{"password", "first passphrase"}})),
                  "ok");
        ASSERT_EQ(outcome(host.call("engine_set_unattended", {{"password", cyrillic}})), "ok");
        EXPECT_TRUE(host.event("engine-host",
                               [](const json& s) { return s["incoming_mode"] == "unattended"; })
                        .is_object());
        EXPECT_TRUE(gets_in(net.rv, net.dir.sub("viewer"), id, cyrillic));
        EXPECT_FALSE(gets_in(net.rv, net.dir.sub("viewer"), id, "first passphrase"));

        // A viewer without a password asks to come in while requests are taken, and is refused
        // without asking once they are not.
        const auto ask = [&](const std::string& name) {
            return std::make_unique<itest::ToolProcess>(
                HALVANE_ENDPOINT_BIN,
                std::vector<std::string>{"viewer", "--rv", net.rv, "--state", net.dir.sub(name),
                                         "--target", id, "--name", name, "--for", "8"},
                std::vector<std::string>{});
        };
        {
            auto asking = ask("asker");
            EXPECT_TRUE(host.event("engine-incoming",
                                   [](const json& e) { return e.value("type", "") == "incoming"; })
                            .is_object());
        }
        ASSERT_EQ(outcome(host.call("engine_set_accept", {{"on", false}})), "ok");
        {
            auto refused = ask("refused");
            EXPECT_FALSE(
                refused
                    ->wait_line([](const std::string& l) { return l.starts_with("status "); }, 10s)
                    .starts_with("status 6 "));
        }
        // Events about the first request's end may still come; none is a new request.
        EXPECT_EQ(host.all([&](const json& j) {
                          return j.value("event", "") == "engine-incoming" &&
                                 j["payload"].value("type", "") == "incoming";
                      })
                      .size(),
                  1u);

        // The same value again still rewrites settings.json and tells the windows.
        ASSERT_EQ(outcome(host.call("engine_set_accept", {{"on", false}})), "ok");
        const std::string settings = net.host_dir + "/settings.json";
        EXPECT_EQ(json::parse(read_all(settings))["accept_requests"], false);
        const ino_t first = inode_of(settings);
        const size_t events = host.count("engine-host");
        ASSERT_EQ(outcome(host.call("engine_set_accept", {{"on", false}})), "ok");
        EXPECT_NE(inode_of(settings), first);
        EXPECT_GT(host.count("engine-host"), events);

        // "fixed" shows at once.
        ASSERT_EQ(outcome(host.call("engine_set_address_mode", {{"mode", "fixed"}})), "ok");
        EXPECT_TRUE(
            host.event("engine-host", [](const json& s) { return s["address_mode"] == "fixed"; })
                .is_object());

        // An unwritable settings file: the change holds and is shown, the write's error is
        // answered, and the next change writes the file again.
        make_unwritable(settings);
        const json failed = host.call("engine_set_allow_agents", {{"on", false}});
        EXPECT_NE(outcome(failed), "ok");
        EXPECT_TRUE(
            host.event("engine-host", [](const json& s) { return s["allow_agents"] == false; })
                .is_object());
        make_writable(settings);
        ASSERT_EQ(outcome(host.call("engine_set_allow_agents", {{"on", false}})), "ok");
        EXPECT_EQ(json::parse(read_all(settings))["allow_agents"], false);
        EXPECT_EQ(host.finish(), 0);
    }
    HostTool again(net.data, net.env, "");
    const json restarted = again.call("engine_host_start");
    ASSERT_TRUE(restarted.contains("ok")) << restarted.dump();
    EXPECT_EQ(restarted["ok"]["address_mode"], "fixed");
    EXPECT_EQ(restarted["ok"]["accept_requests"], false);
    EXPECT_EQ(restarted["ok"]["allow_agents"], false);
    EXPECT_EQ(again.finish(), 0);
}

TEST(HostRowsTool, TheBlockListWithAndWithoutAHost) {
    Loopback net;
    ASSERT_TRUE(net.rendezvous.running() && net.service.running());
    const itest::StoredPair pair;
    pair.write_into(net.data);
    HostTool host(net.data, net.env, net.dir.sub("account") + "/mail.txt");
    const json owner = host.call("book_open")["ok"]["owner"];
    ASSERT_TRUE(owner.is_string());
    const std::string blocked = net.host_dir + "/blocked.json";

    // Stopped host: both rows work on blocked.json; no file gives [].
    EXPECT_EQ(host.call("engine_blocks_export", {{"owner", owner}})["ok"], json::array());
    EXPECT_EQ(outcome(host.call("engine_blocks_export")), "unauthorized");
    EXPECT_EQ(outcome(host.call("engine_set_blocks", {{"owner", owner},
                                                      {"entries",
                                                       {{{"id", "b-x"},
                                                         {"key", "x"},
                                                         {"viewer_pk", std::string(64, '2')},
                                                         {"device", "phone"}}}}})),
              "invalid args `entries` for command `engine_set_blocks`: missing field `since`");
    std::array<uint8_t, 32> viewer_pk{};
    ASSERT_EQ(0, zn_identity_public(net.dir.sub("blocked").c_str(), viewer_pk.data()));
    const json block = {
        {"id", "b-v"},        {"key", "v"},         {"viewer_pk", base::to_hex(viewer_pk)},
        {"account", nullptr}, {"device", "laptop"}, {"since", "2026-01-01T00:00:00Z"},
        {"reported", false}};
    const json seeded = {{"owner", owner}, {"entries", {block}}};
    ASSERT_EQ(outcome(host.call("engine_set_blocks", seeded)), "ok");
    EXPECT_EQ(json::parse(read_all(blocked)), json::array({block}));
    EXPECT_EQ(host.call("engine_blocks_export", {{"owner", owner}})["ok"], json::array({block}));

    // The running host reads it: the blocked viewer stays out until it is unblocked.
    ASSERT_TRUE(host.call("engine_host_start").contains("ok"));
    const json online = host.event("engine-host", [](const json& s) {
        return s.value("online", false) && s.contains("permanent_id");
    });
    ASSERT_TRUE(online.is_object());
    const std::string id = online["permanent_id"];
    ASSERT_EQ(outcome(host.call("engine_set_unattended", {{"password", "list passphrase"}})), "ok");
    EXPECT_EQ(host.call("engine_blocked")["ok"], json::array({{{"id", "b-v"},
                                                               {"name", "laptop"},
                                                               {"device", "laptop"},
                                                               {"since", "2026-01-01T00:00:00Z"},
                                                               {"reported", false}}}));
    EXPECT_FALSE(gets_in(net.rv, net.dir.sub("blocked"), id, "list passphrase", 3s));

    // An unwritable block list: the unblock holds and lets the viewer in, its error is
    // answered, and the next touch writes the file.
    make_unwritable(blocked);
    EXPECT_NE(outcome(host.call("engine_unblock", {{"id", "b-v"}})), "ok");
    EXPECT_EQ(host.call("engine_blocked")["ok"], json::array());
    EXPECT_TRUE(gets_in(net.rv, net.dir.sub("blocked"), id, "list passphrase"));
    make_writable(blocked);
    EXPECT_EQ(outcome(host.call("engine_unblock", {{"id", "b-v"}})), "ok");
    EXPECT_EQ(json::parse(read_all(blocked)), json::array());

    // Blocking a remembered viewer's key drops its pair and emits once; the same list again
    // neither writes nor emits.
    EXPECT_EQ(host.call("engine_returning")["ok"],
              json::array({{{"id", "p-aaaa-bbbb-cccc"},
                            {"name", "Ann"},
                            {"device", "laptop"},
                            {"since", "2026-01-01T00:00:00Z"}}}));
    json ann = block;
    ann["id"] = "b-aaaa-bbbb-cccc";
    ann["key"] = "aaaa-bbbb-cccc";
    ann["viewer_pk"] = std::string(64, '1');
    const size_t before = host.count("engine-blocked");
    ASSERT_EQ(outcome(host.call("engine_set_blocks", {{"owner", owner}, {"entries", {ann}}})),
              "ok");
    EXPECT_EQ(host.call("engine_returning")["ok"], json::array());
    EXPECT_EQ(json::parse(read_all(net.host_dir + "/pairs.json")), json::array());
    const ino_t written = inode_of(blocked);
    ASSERT_EQ(outcome(host.call("engine_set_blocks", {{"owner", owner}, {"entries", {ann}}})),
              "ok");
    EXPECT_EQ(inode_of(blocked), written);
    EXPECT_EQ(host.count("engine-blocked"), before + 1);

    // A revoke of an unknown id is no error.
    EXPECT_EQ(outcome(host.call("engine_revoke_returning", {{"id", "p-none"}})), "ok");
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace host_rows
