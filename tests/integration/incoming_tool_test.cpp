// Incoming requests on the host as the application assembles it (halvane-binding run with its
// printing shell), on loopback through the local rendezvous and account services: an unticketed
// viewer asks, the request is presented, and accepting, declining or leaving ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

#include "account_process.h"
#include "base/base64.h"
#include "base/hex.h"
#include "binding_host.h"
#include "device_tool.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "support/free_port.h"
#include "zn/zn.h"

namespace {

using itest::HostTool;
using nlohmann::json;
using namespace std::chrono_literals;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class IncomingTool : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rendezvous.running() && service.running());
        host.emplace(dir.sub("app"), env(), dir.sub("account") + "/mail.txt");
        ASSERT_TRUE(host->call("engine_host_start").contains("ok"));
        const json online = host->event("engine-host", [](const json& s) {
            return s.value("online", false) && s.contains("permanent_id");
        });
        ASSERT_TRUE(online.is_object());
        id = online["permanent_id"];
    }
    void TearDown() override {
        if (host) {
            EXPECT_EQ(host->finish(), 0);
        }
    }
    std::vector<std::string> env() const {
        return {"BRELLIX_RV=" + rv(), "BRELLIX_API_URL=" + service.base()};
    }
    std::string rv() const { return "127.0.0.1:" + std::to_string(rendezvous.port()); }

    // A viewer asking to get in, printing the controls it receives; with a ticket file, the
    // ticket as its authentication info.
    std::unique_ptr<itest::ToolProcess> ask(const std::string& name, const std::string& device,
                                            const std::string& ticket_file = "",
                                            const std::string& target = "") {
        std::vector<std::string> args = {"viewer",
                                         "--rv",
                                         rv(),
                                         "--state",
                                         dir.sub(name),
                                         "--target",
                                         target.empty() ? id : target,
                                         "--name",
                                         device,
                                         "--decode",
                                         "--for",
                                         "30"};
        if (!ticket_file.empty()) args.insert(args.end(), {"--auth-file", ticket_file});
        return std::make_unique<itest::ToolProcess>(HALVANE_ENDPOINT_BIN, args,
                                                    std::vector<std::string>{});
    }
    // The public key of the identity in that viewer's state folder.
    std::string viewer_key(const std::string& name) {
        itest::ToolProcess key(HALVANE_ENDPOINT_BIN, {"key", "--state", dir.sub(name)}, {}, "");
        const std::string line =
            key.wait_line([](const std::string& l) { return l.starts_with("key "); }, 10s);
        return line.size() == 68 ? line.substr(4) : "";
    }
    // Waits until that many events of the name were printed.
    bool events_reach(const std::string& name, size_t n) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (host->count(name) < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The next event about a request: its arrival, an update or its departure.
    json incoming(const std::string& type, const std::string& req = "") {
        return host->event("engine-incoming", [&](const json& e) {
            if (e["type"] != type) return false;
            if (req.empty()) return true;
            return (e.contains("req") ? e["req"] : e["request"]["req"]) == req;
        });
    }
    // Another account's device asks the service for a ticket to this host for that viewer's
    // key; the ticket's file.
    std::string ticket_for(const std::string& name, const itest::AccountProcess& issuer,
                           const std::string& mail_file) {
        itest::DeviceTool other(issuer.base(), true);
        const json signed_up = itest::tool_sign_up(other, mail_file, name + "@example.org");
        EXPECT_EQ(signed_up["ok"], true) << signed_up;
        const json ticket = other.call("ticket", {{"host_id", id}, {"dev_pk", viewer_key(name)}});
        EXPECT_EQ(ticket["ok"], true) << ticket;
        EXPECT_EQ(other.finish(), 0);
        const auto bytes = base::from_base64(ticket.value("host_ticket", ""));
        EXPECT_TRUE(bytes && !bytes->empty());
        const std::string file = dir.sub("ticket-" + name);
        if (bytes) {
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()),
                       std::streamsize(bytes->size()));
        }
        return file;
    }
    // The next request whose viewer the host has named (at its arrival or by an update).
    json named_request() {
        const json named = host->event("engine-incoming", [](const json& e) {
            return (e["type"] == "incoming" || e["type"] == "update") &&
                   e["request"]["viewer_name"].is_string();
        });
        return named.is_object() ? named["request"] : json();
    }
    json accept(const std::string& req, std::optional<bool> remember) {
        json args = {{"req", req}, {"accept", true}, {"perms", {"view"}}};
        if (remember) args["remember"] = *remember;
        return host->call("engine_answer", args);
    }
    // Waits until the host publishes that no session runs.
    bool session_over() {
        return host
            ->event(
                "engine-host",
                [](const json& s) { return s.value("online", false) && !s.contains("session"); })
            .is_object();
    }
    std::string host_file(const std::string& name) {
        return read_all(dir.sub("app") + "/data/engine/host/" + name);
    }
    size_t chimes() {
        return host->all([](const json& j) { return j.contains("chime"); }).size();
    }

    itest::TempDir dir{"halvane-incoming"};
    itest::RendezvousProcess rendezvous{dir.sub("rv")};
    itest::AccountProcess service{dir.sub("account")};
    std::optional<HostTool> host;
    std::string id;
};

TEST_F(IncomingTool, AnAcceptedViewerGetsTheRightsItWasGiven) {
    // A device name with a quote, a line break, markup and a cut UTF-8 sequence.
    const std::string device = "Bob's \"pad\"\n<b>\xE2\x82";
    auto viewer = ask("viewer", device);
    const json arrival = incoming("incoming");
    ASSERT_TRUE(arrival.is_object());
    const json& r = arrival["request"];
    EXPECT_EQ(r["viewer_name"], nullptr);
    EXPECT_EQ(r["first_contact"], true);
    EXPECT_EQ(r["awaiting_show"], true);
    EXPECT_EQ(r["timeout_s"], 60);
    EXPECT_FALSE(r.contains("deadline_at"));
    EXPECT_EQ(r["queue_size"], 1);
    EXPECT_EQ(arrival["window"], true);
    const std::string shown_device = r["viewer_device"];
    EXPECT_TRUE(shown_device.starts_with("Bob's \"pad\"\n<b>")) << shown_device;
    EXPECT_NE(shown_device.find("\xEF\xBF\xBD"), std::string::npos) << shown_device;
    const std::string req = r["req"];

    // The request window presents it; the report starts the answer time.
    const json window = host->printed("shell", "request_incoming", [&](const json& j) {
        return j["payload"]["request"]["req"] == req;
    });
    ASSERT_TRUE(window.is_object());
    EXPECT_EQ(window["payload"]["request"], r);
    EXPECT_EQ(chimes(), 1u);  // rung before the window was asked for
    const json presented = host->call("tool_incoming_presented",
                                      {{"req", req}, {"windowRevision", window["revision"]}});
    EXPECT_TRUE(presented.contains("ok")) << presented.dump();
    const json again = host->printed("shell", "request_incoming", [&](const json& j) {
        return j["payload"]["request"].contains("deadline_at");
    });
    ASSERT_TRUE(again.is_object());
    const uint64_t deadline = again["payload"]["request"]["deadline_at"];
    const uint64_t received = r["received_at"];
    EXPECT_GE(deadline, received + 59'000);
    EXPECT_LE(deadline, received + 61'000 + 20'000);
    EXPECT_EQ(again["payload"]["request"]["awaiting_show"], false);
    // A revision the window no longer shows is not a presentation.
    EXPECT_EQ(host->call("tool_incoming_presented",
                         {{"req", req}, {"windowRevision", window["revision"]}})["error"],
              "request-gone");

    EXPECT_EQ(host->call("engine_answer", {{"req", req}, {"accept", true}, {"perms", {"view"}}}),
              (json{{"reply", "engine_answer"}, {"seq", 4}, {"ok", nullptr}}));
    EXPECT_EQ(incoming("gone", req)["reason"], "answered");
    EXPECT_TRUE(host->event("engine-host",
                            [](const json& s) {
                                return s.contains("session") &&
                                       s["session"]["perms"] == json::array({"view"});
                            })
                    .is_object());
    EXPECT_FALSE(
        viewer->wait_line([](const std::string& l) { return l == "session up"; }, 20s).empty());
    EXPECT_FALSE(
        viewer->wait_line([](const std::string& l) { return l == "control input off"; }, 20s)
            .empty());
    EXPECT_EQ(chimes(), 1u);
}

TEST_F(IncomingTool, DeclinedOrAbandonedRequestsLeaveWithTheirReason) {
    // The main window has the focus: it gets the request as an update, with its revision.
    ASSERT_TRUE(host->call("shell_focus", {{"main", true}}).contains("ok"));
    auto declined = ask("declined", "laptop");
    const json arrival = incoming("incoming");
    ASSERT_TRUE(arrival.is_object());
    EXPECT_EQ(arrival["window"], false);
    const std::string req = arrival["request"]["req"];
    const json update = incoming("update", req);
    ASSERT_TRUE(update.is_object());
    const std::string revision = update["request"]["window_revision"];
    EXPECT_TRUE(host->call("tool_incoming_present", {{"req", req}, {"windowRevision", revision}})
                    .contains("ok"));
    // Declined with a block: an unticketed requester is blocked too, without a complaint.
    EXPECT_TRUE(host->call("engine_answer", {{"req", req},
                                             {"accept", false},
                                             {"perms", json::array()},
                                             {"block", {{"report", true}}}})
                    .contains("ok"));
    EXPECT_EQ(incoming("gone", req)["reason"], "declined");
    EXPECT_FALSE(
        declined->wait_line([](const std::string& l) { return l.starts_with("status 7 "); }, 20s)
            .empty());
    ASSERT_TRUE(events_reach("engine-blocked", 1));
    const json blocked =
        json::parse(read_all(dir.sub("app") + "/data/engine/host/blocked.json"), nullptr, false);
    ASSERT_EQ(blocked.size(), 1u) << blocked.dump();
    EXPECT_EQ(blocked[0]["viewer_pk"], viewer_key("declined"));
    EXPECT_EQ(blocked[0]["reported"], false);
    EXPECT_EQ(service.requests("POST /v1/abuse"), 0);
    EXPECT_EQ(host->call("engine_answer",
                         {{"req", req}, {"accept", false}, {"perms", json::array()}})["error"],
              "request-stale");

    // A viewer that goes away while it asks.
    ASSERT_TRUE(host->call("shell_focus", {{"main", false}}).contains("ok"));
    auto leaving = ask("leaving", "phone");
    const json second = host->event("engine-incoming", [&](const json& e) {
        return e["type"] == "incoming" && e["request"]["req"] != req;
    });
    ASSERT_TRUE(second.is_object());
    const std::string req2 = second["request"]["req"];
    EXPECT_NE(req2, req);
    ASSERT_TRUE(host->printed("shell", "request_incoming",
                              [&](const json& j) { return j["payload"]["request"]["req"] == req2; })
                    .is_object());
    leaving.reset();
    EXPECT_EQ(incoming("gone", req2)["reason"], "cancelled");
    EXPECT_TRUE(
        host->printed("shell", "close_incoming_for",
                      [&](const json& j) { return j["req"] == req2 && j["closed"] == true; })
            .is_object());
    EXPECT_EQ(chimes(), 2u);
}

TEST_F(IncomingTool, ATicketedViewerIsNamedAndItsBlockIsReported) {
    const std::string key = viewer_key("ann");
    ASSERT_EQ(key.size(), 64u);
    const std::string ticket_file = ticket_for("ann", service, dir.sub("account") + "/mail.txt");

    // The host names the requester once it holds the service's keys (at once, or by an update
    // after the fetch its arrival started).
    auto viewer = ask("ann", "Ann's laptop", ticket_file);
    const json r = named_request();
    ASSERT_TRUE(r.is_object());
    EXPECT_FALSE(r["viewer_name"].get<std::string>().empty());
    EXPECT_EQ(r["account_age_days"], 0);
    EXPECT_EQ(r["is_agent"], false);
    const std::string req = r["req"];

    // Declined with a block and a complaint: the block is kept, the complaint reaches the
    // service, and the block is marked reported.
    const json answer =
        host->call("engine_answer", {{"req", req},
                                     {"accept", false},
                                     {"perms", json::array()},
                                     {"block", {{"report", true}, {"claimed", "bank"}}}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(incoming("gone", req)["reason"], "declined");
    EXPECT_EQ(service.requests("POST /v1/abuse", 1), 1);
    ASSERT_TRUE(events_reach("engine-blocked", 2));
    const json blocked = json::parse(read_all(dir.sub("app") + "/data/engine/host/blocked.json"));
    ASSERT_EQ(blocked.size(), 1u) << blocked.dump();
    EXPECT_EQ(blocked[0]["viewer_pk"], key);
    EXPECT_EQ(blocked[0]["reported"], true);

    // The blocked viewer is turned away by the engine: no arrival.
    viewer.reset();
    auto again = ask("ann", "Ann's laptop", ticket_file);
    EXPECT_TRUE(
        again->wait_line([](const std::string& l) { return l.starts_with("session up"); }, 3s)
            .empty());
    EXPECT_EQ(host->all([](const json& j) {
                      return j.value("event", "") == "engine-incoming" &&
                             j["payload"]["type"] == "incoming";
                  })
                  .size(),
              1u);
}

TEST_F(IncomingTool, ARememberedViewerComesBackByItsPairUntilForgotten) {
    const std::string key = viewer_key("ann");
    const std::string ticket_file = ticket_for("ann", service, dir.sub("account") + "/mail.txt");
    const auto ends_with_address = [](const std::string& l) {
        return l.starts_with("control address ");
    };

    // Accepted with remember on a host with rotating addresses: the pair is stored and the
    // viewer told this computer's name.
    auto first = ask("ann", "Ann's laptop", ticket_file);
    const json named = named_request();
    ASSERT_TRUE(named.is_object());
    EXPECT_TRUE(accept(named["req"], true).contains("ok"));
    const std::string told =
        first->wait_line([](const std::string& l) { return l.starts_with("control pair "); }, 20s);
    EXPECT_GT(told.size(), std::string("control pair ").size()) << told;
    const json pairs = json::parse(host_file("pairs.json"), nullptr, false);
    ASSERT_TRUE(pairs.is_array() && pairs.size() == 1) << pairs.dump();
    EXPECT_EQ(pairs[0]["id"], "p-" + pairs[0]["key"].get<std::string>());
    EXPECT_EQ(pairs[0]["viewer_pk"], key);
    const auto secret = base::from_hex(pairs[0]["secret"].get<std::string>());
    ASSERT_TRUE(secret && secret->size() == 32);
    first.reset();
    ASSERT_TRUE(session_over());

    // Back through the pair's alias and remembered again: the pair stays as it was.
    const auto minute =
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::minutes>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    const std::string alias = std::to_string(zn_alias(secret->data(), 113, minute, 0));
    const std::string stored = host_file("pairs.json");
    auto back = ask("ann", "Ann's laptop", ticket_file, alias);
    const json second = host->event("engine-incoming", [&](const json& e) {
        return e["type"] == "incoming" && e["request"]["req"] != named["req"];
    });
    ASSERT_TRUE(second.is_object());
    EXPECT_TRUE(accept(second["request"]["req"], true).contains("ok"));
    EXPECT_FALSE(back->wait_line(ends_with_address, 20s).empty());
    for (const auto& l : back->lines()) EXPECT_FALSE(l.starts_with("control pair")) << l;
    EXPECT_EQ(host_file("pairs.json"), stored);
    back.reset();
    ASSERT_TRUE(session_over());

    // Accepted without remember: the pair is forgotten, and the viewer told so.
    auto last = ask("ann", "Ann's laptop", ticket_file);
    const json third = host->event("engine-incoming", [&](const json& e) {
        return e["type"] == "incoming" && e["request"]["req"] != named["req"] &&
               e["request"]["req"] != second["request"]["req"];
    });
    ASSERT_TRUE(third.is_object());
    EXPECT_TRUE(accept(third["request"]["req"], false).contains("ok"));
    EXPECT_FALSE(
        last->wait_line([](const std::string& l) { return l.rfind("control pair", 0) == 0; }, 20s)
            .empty());
    EXPECT_EQ(json::parse(host_file("pairs.json"), nullptr, false), json::array());
}

TEST_F(IncomingTool, FourWaitTheFifthIsTurnedAwayAndAStopCancelsTheRest) {
    std::vector<std::unique_ptr<itest::ToolProcess>> viewers;
    std::vector<std::string> reqs;
    for (int i = 0; i < 4; ++i) {
        viewers.push_back(ask("v" + std::to_string(i), "device " + std::to_string(i)));
        const json arrival = host->event("engine-incoming", [&](const json& e) {
            return e["type"] == "incoming" &&
                   std::ranges::find(reqs, e["request"]["req"].get<std::string>()) == reqs.end();
        });
        ASSERT_TRUE(arrival.is_object()) << i;
        EXPECT_EQ(arrival["request"]["queue_size"], i + 1);
        reqs.push_back(arrival["request"]["req"]);
    }
    // Heads go by the engine's numbers: the first asked is presented until it is answered.
    const auto presented =
        host->all([](const json& j) { return j.value("shell", "") == "request_incoming"; });
    ASSERT_FALSE(presented.empty());
    for (const auto& p : presented) EXPECT_EQ(p["payload"]["request"]["req"], reqs[0]);

    auto fifth = ask("v4", "device 4");
    EXPECT_TRUE(
        fifth->wait_line([](const std::string& l) { return l.starts_with("status 7 "); }, 20s)
            .starts_with("status 7 "));
    EXPECT_EQ(host->all([](const json& j) {
                      return j.value("event", "") == "engine-incoming" &&
                             j["payload"]["type"] == "incoming";
                  })
                  .size(),
              4u);
    EXPECT_EQ(chimes(), 4u);

    EXPECT_TRUE(
        host->call("engine_answer", {{"req", reqs[0]}, {"accept", false}, {"perms", json::array()}})
            .contains("ok"));
    EXPECT_EQ(incoming("gone", reqs[0])["reason"], "declined");
    EXPECT_TRUE(host->printed("shell", "request_incoming",
                              [&](const json& j) {
                                  return j["payload"]["request"]["req"] == reqs[1] &&
                                         j["payload"]["queued"] == 2;
                              })
                    .is_object());

    // Stopping cancels the three left, in order, each after its window was closed.
    EXPECT_TRUE(host->call("engine_host_stop").contains("ok"));
    ASSERT_TRUE(incoming("gone", reqs[3]).is_object());
    std::vector<std::string> order;
    for (const auto& j : host->all([](const json& j) {
             return j.value("shell", "") == "close_incoming_for" ||
                    (j.value("event", "") == "engine-incoming" && j["payload"]["type"] == "gone");
         })) {
        const json& p = j.contains("payload") ? j["payload"] : j;
        order.push_back(std::string(j.contains("shell") ? "close " : "gone ") +
                        p["req"].get<std::string>() +
                        (p.contains("reason") ? " " + p["reason"].get<std::string>() : ""));
    }
    const std::vector<std::string> expected = {
        "close " + reqs[0], "gone " + reqs[0] + " declined",
        "close " + reqs[1], "gone " + reqs[1] + " cancelled",
        "close " + reqs[2], "gone " + reqs[2] + " cancelled",
        "close " + reqs[3], "gone " + reqs[3] + " cancelled"};
    EXPECT_EQ(order, expected);
}

// The account service is down when the signed-in host starts: a ticketed request comes unnamed,
// starts one fetch of the service's keys once the service is back, and is named by an update.
TEST(IncomingToolLate, ARequestIsNamedOnceTheServiceAnswers) {
    itest::TempDir dir("halvane-incoming-late");
    itest::RendezvousProcess rendezvous(dir.sub("rv"));
    ASSERT_TRUE(rendezvous.running());
    const std::string rv = "127.0.0.1:" + std::to_string(rendezvous.port());
    const int port = test_support::free_tcp_port();
    ASSERT_GT(port, 0);
    const std::vector<std::string> listen = {"--listen", "127.0.0.1:" + std::to_string(port)};
    const std::string api = "http://127.0.0.1:" + std::to_string(port);
    auto service = std::make_optional<itest::AccountProcess>(dir.sub("account"), listen);
    ASSERT_TRUE(service->running());
    ASSERT_EQ(service->base(), api);
    HostTool host(dir.sub("app"), {"BRELLIX_RV=" + rv, "BRELLIX_API_URL=" + api},
                  dir.sub("account") + "/mail.txt");
    // The first reply comes after the sign-up; then the service goes away.
    ASSERT_TRUE(host.call("shell_focus", {{"main", false}}).contains("ok"));
    service.reset();
    const json started = host.call("engine_host_start");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const json online = host.event("engine-host", [](const json& s) {
        return s.value("online", false) && s.contains("permanent_id");
    });
    ASSERT_TRUE(online.is_object());
    const std::string id = online["permanent_id"];

    service.emplace(dir.sub("account"), listen);
    ASSERT_TRUE(service->running());
    itest::DeviceTool other(service->base(), true);
    ASSERT_EQ(itest::tool_sign_up(other, dir.sub("account") + "/mail.txt", "ann@example.org")["ok"],
              true);
    itest::ToolProcess key(HALVANE_ENDPOINT_BIN, {"key", "--state", dir.sub("ann")}, {}, "");
    const std::string key_line =
        key.wait_line([](const std::string& l) { return l.starts_with("key "); }, 10s);
    ASSERT_EQ(key_line.size(), 68u);
    const json ticket = other.call("ticket", {{"host_id", id}, {"dev_pk", key_line.substr(4)}});
    ASSERT_EQ(ticket["ok"], true) << ticket;
    EXPECT_EQ(other.finish(), 0);
    const auto bytes = base::from_base64(ticket["host_ticket"].get<std::string>());
    ASSERT_TRUE(bytes);
    const std::string ticket_file = dir.sub("ticket");
    std::ofstream(ticket_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));

    itest::ToolProcess viewer(HALVANE_ENDPOINT_BIN,
                              {"viewer", "--rv", rv, "--state", dir.sub("ann"), "--target", id,
                               "--name", "Ann's laptop", "--auth-file", ticket_file, "--for", "30"},
                              {});
    const json arrival =
        host.event("engine-incoming", [](const json& e) { return e["type"] == "incoming"; });
    ASSERT_TRUE(arrival.is_object());
    EXPECT_EQ(arrival["request"]["viewer_name"], nullptr);
    const json update = host.event("engine-incoming", [](const json& e) {
        return e["type"] == "update" && e["request"]["viewer_name"].is_string();
    });
    ASSERT_TRUE(update.is_object());
    EXPECT_EQ(update["request"]["req"], arrival["request"]["req"]);
    EXPECT_EQ(service->requests("GET /v1/network/keys", 1), 1);
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(IncomingTool, AGrantedViewerComesBackWithItsTicketAloneUntilTheGrantIsOff) {
    const json owner = host->call("book_open")["ok"]["owner"];
    const json bound = host->call("book_own_host_binding", {{"owner", owner}});
    ASSERT_TRUE(bound["ok"]["binding"].is_object()) << bound.dump();
    const std::string account = bound["ok"]["binding"]["account_id"];
    // Ann's device, on an account of her own, holds a ticket to this host for its key.
    const std::string key = viewer_key("ann");
    ASSERT_EQ(key.size(), 64u);
    const std::string ticket_file = ticket_for("ann", service, dir.sub("account") + "/mail.txt");
    const auto arrivals = [&] {
        return host
            ->all([](const json& j) {
                return j.value("event", "") == "engine-incoming" &&
                       j["payload"]["type"] == "incoming";
            })
            .size();
    };
    // The host ends each session before the next request, so that none waits behind it.
    const auto ended = [&](itest::ToolProcess& viewer) {
        return host->call("engine_end_session").contains("ok") &&
               !viewer
                    .wait_line([](const std::string& l) { return l.starts_with("status 9"); }, 20s)
                    .empty();
    };
    const auto comes_in = [&](const char* control) {
        auto viewer = ask("ann", "Ann's laptop", ticket_file);
        return !viewer->wait_line([](const std::string& l) { return l == "session up"; }, 20s)
                    .empty() &&
               !viewer->wait_line([&](const std::string& l) { return l == control; }, 20s)
                    .empty() &&
               ended(*viewer);
    };

    // Asked, accepted and remembered: listed as a device without a grant.
    std::string first_req;
    {
        auto first = ask("ann", "Ann's laptop", ticket_file);
        const json arrival = incoming("incoming");
        ASSERT_TRUE(arrival.is_object());
        first_req = arrival["request"]["req"];
        ASSERT_TRUE(
            host->call(
                    "engine_answer",
                    {{"req", first_req}, {"accept", true}, {"perms", {"view"}}, {"remember", true}})
                .contains("ok"));
        ASSERT_FALSE(
            first->wait_line([](const std::string& l) { return l == "session up"; }, 20s).empty());
        ASSERT_TRUE(ended(*first));
    }
    const std::string grant = "g-" + key;
    const auto listed = [&] {
        const json view = host->call("engine_device_grants");
        for (const auto& c : view["ok"]["clients"]) {
            if (c["id"] == grant) return c;
        }
        return json();
    };
    json client = listed();
    ASSERT_TRUE(client.is_object());
    EXPECT_EQ(client["enabled"], false);
    EXPECT_EQ(client["revision"], 0);
    EXPECT_EQ(client["perms"], json::array({"view", "input", "clipboard", "files"}));

    // Enabled for view and input: written 0600, announced, and the ticket alone lets Ann in.
    const json changed = host->call(
        "engine_set_device_grant",
        {{"id", grant}, {"revision", 0}, {"enabled", true}, {"perms", {"view", "input"}}});
    ASSERT_TRUE(changed.contains("ok")) << changed.dump();
    EXPECT_EQ(listed()["revision"], 1);
    EXPECT_TRUE(host->event("engine-access-policy",
                            [&](const json& p) {
                                return p["account_id"] == account &&
                                       p["host_key"] == bound["ok"]["binding"]["host_key"];
                            })
                    .is_object());
    const std::string file = dir.sub("app") + "/data/engine/host/device-grants.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_all(file).find(key), std::string::npos);
    EXPECT_TRUE(comes_in("control clipboard off"));
    EXPECT_TRUE(host->event("engine-host",
                            [](const json& s) {
                                return s.contains("session") &&
                                       s["session"]["perms"] == json::array({"view", "input"});
                            })
                    .is_object());
    EXPECT_EQ(arrivals(), 1u);

    // A stale revision changes nothing; switched off, Ann is asked again.
    const json stale =
        host->call("engine_set_device_grant",
                   {{"id", grant}, {"revision", 0}, {"enabled", false}, {"perms", {"view"}}});
    EXPECT_EQ(stale["error"], "device-grant-stale");
    ASSERT_TRUE(
        host->call("engine_set_device_grant",
                   {{"id", grant}, {"revision", 1}, {"enabled", false}, {"perms", {"view"}}})
            .contains("ok"));
    auto again = ask("ann", "Ann's laptop", ticket_file);
    EXPECT_TRUE(host->event("engine-incoming",
                            [&](const json& e) {
                                return e["type"] == "incoming" && e["request"]["req"] != first_req;
                            })
                    .is_object());
    EXPECT_EQ(arrivals(), 2u);
}

}  // namespace
