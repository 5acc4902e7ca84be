// Answering a remote-help request on loopback: the host serving a session made at the local account
// service registers at the local rendezvous service, the endpoint tool's viewers ask with host
// tickets the service made, the helper that claimed the assistance is approved by the service,
// shown in the pill and let in, and any other viewer is refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/incoming.h"
#include "engine/incoming/answer.h"
#include "host_fixture.h"
#include "recording_shell.h"
#include "rendezvous_process.h"
#include "service_help.h"
#include "support/build_path.h"
#include "tool_process.h"
#include "zn/zn.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Whether pred holds within 20 s.
bool eventually(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class HelpLoopback : public apptest::HostFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rendezvous_.running());
        ASSERT_TRUE(help_.ready());
        rv_ = "127.0.0.1:" + std::to_string(rendezvous_.port());
        setenv("BRELLIX_RV", rv_.c_str(), 1);
        ASSERT_TRUE(launch());  // the folder's identity: the host key the assistance names
        engine::stop_host(engine);
        session = help_.open(folder);
        ASSERT_TRUE(session);
        ASSERT_TRUE(help_.claim(*session, dir("helper")));
        engine::incoming::set_shell(shell);
        {
            auto slot = engine.host.lock();
            ASSERT_TRUE(engine::launch_host(binding, *slot, folder, {}, std::nullopt, session));
        }
        ASSERT_TRUE(eventually([&] { return !shared().inner.lock()->permanent_id.empty(); }));
        id_ = shared().inner.lock()->permanent_id;
    }
    void TearDown() override {
        engine::stop_host(engine);
        engine::incoming::set_shell(nullptr);
        unsetenv("BRELLIX_RV");
    }

    std::string dir(const std::string& name) { return folder + "-" + name; }

    // A viewer asking with a host ticket for this host's number, made for the identity in its
    // folder by the account of the tool given.
    std::unique_ptr<itest::ToolProcess> ask(itest::DeviceTool& account, const std::string& name) {
        std::array<uint8_t, 32> key{};
        EXPECT_EQ(zn_identity_public(dir(name).c_str(), key.data()), 0);
        const json got = account.call("ticket", {{"host_id", id_}, {"dev_pk", base::to_hex(key)}});
        EXPECT_EQ(got["ok"], true) << got;
        const auto ticket = base::from_base64(got.value("host_ticket", std::string())).value_or(std::vector<uint8_t>{});
        const std::string file = dir(name) + ".ticket";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(ticket.data()), std::streamsize(ticket.size()));
        return std::make_unique<itest::ToolProcess>(
            HALVANE_ENDPOINT_BIN,
            std::vector<std::string>{"viewer", "--rv", rv_, "--state", dir(name), "--target", id_,
                                     "--name", name + "'s laptop", "--auth-file", file, "--for",
                                     "30"},
            std::vector<std::string>{});
    }
    // The service's approvals of this assistance, once at least that many came.
    int approvals(int at_least = 0) {
        return help_.service.requests("POST /v1/assistance/" + session->id() + "/approve", at_least);
    }

  private:
    itest::TempDir rv_dir_{"halvane-helprv"};
    itest::RendezvousProcess rendezvous_{rv_dir_.sub("rv")};

  protected:
    test_support::TempDir service_dir_{"halvane-helpsvc"};
    apptest::ServiceHelp help_{service_dir_.path(), "helper@example.org"};
    std::shared_ptr<engine::assistance::Session> session;
    std::shared_ptr<apptest::RecordingShell> shell = std::make_shared<apptest::RecordingShell>(app);

  private:
    std::string rv_, id_;
};

TEST_F(HelpLoopback, TheClaimedHelperIsApprovedShownAndLetInAnotherViewerIsRefused) {
    // Another account's viewer: the gate refuses it before anyone is asked.
    itest::DeviceTool other_account(help_.service.base(), true);
    ASSERT_EQ(itest::tool_sign_up(other_account, service_dir_.path() + "/service/mail.txt", "other@example.org")["ok"],
              true);
    auto other = ask(other_account, "other");
    EXPECT_FALSE(
        other->wait_line([](const std::string& l) { return l.starts_with("status 7 "); }, 20s)
            .empty());
    EXPECT_TRUE(shell->calls("request_incoming").empty());

    auto helper = ask(help_.helper, "helper");
    ASSERT_TRUE(eventually([&] { return !shell->calls("request_incoming").empty(); }));
    const std::string req = shell->calls("request_incoming")[0].value["request"]["req"];
    ASSERT_EQ(session->renew_indicator(session->id()), std::nullopt);  // the pill reports at once
    const auto answered = engine::incoming::engine_answer(
        engine, {{"req", req}, {"accept", true}, {"perms", {"view", "input"}}});
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(approvals(1), 1);
    const auto pills = shell->calls("show_session_pill");
    ASSERT_EQ(pills.size(), 1u);
    EXPECT_EQ(pills[0].value["name"], "helper@example.org");
    EXPECT_EQ(pills[0].value["device"], "helper's laptop");
    EXPECT_FALSE(
        helper->wait_line([](const std::string& l) { return l == "session up"; }, 20s).empty());
    EXPECT_TRUE(eventually([&] { return session->phase() == engine::assistance::Phase::active; }));
    EXPECT_EQ(shell->calls("request_incoming").size(), 1u);
}

}  // namespace
