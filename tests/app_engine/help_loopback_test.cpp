// Answering a remote-help request on loopback: the host serving a test session registers at the
// local rendezvous service, the endpoint tool's viewers ask with host tickets, the helper the
// claim names is approved, shown in the pill and let in, and any other viewer is refused.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "base/hex.h"
#include "engine/incoming.h"
#include "engine/incoming/answer.h"
#include "help_session.h"
#include "host_fixture.h"
#include "recording_shell.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "tool_process.h"
#include "zn/zn.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace ht = engine::host_ticket;

uint64_t unix_s() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

uint64_t steady_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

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
        rv_ = "127.0.0.1:" + std::to_string(rendezvous_.port());
        setenv("BRELLIX_RV", rv_.c_str(), 1);
        crypto_sign_keypair(sign_pk_.data(), sign_sk_.data());
        session->keys = {{ht::key_id(sign_pk_), sign_pk_}};
        randombytes_buf(session->secret.data(), session->secret.size());
        ASSERT_TRUE(launch());  // the folder's identity: the key the session expects
        ASSERT_TRUE(base::from_hex_into(*shared().host_key.get(), session->host_key));
        engine::stop_host(engine);
        start_responder();
        session->help = std::make_shared<apptest::HelpReceiver>(api_.get());
        session->claim_key = viewer_key("helper");
        session->claim_name = "helper@example.org";
        session->claim = engine::assistance::ClaimFacts{"asst-1", "claim-1", session->claim_key,
                                                        "acct-h", "sess-h"};
        session->lease_at_ms = 0;  // the pill reports as soon as it is shown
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
        server_.stop();
        if (listener_.joinable()) listener_.join();
        engine::incoming::set_shell(nullptr);
        unsetenv("BRELLIX_RV");
    }

    // Approves every claim with an admission that lasts ten minutes.
    void start_responder() {
        const int port = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            const uint64_t now = unix_s();
            const json admission = {{"id", "asst-1"},
                                    {"authority_nonce", std::string(64, 'b')},
                                    {"claim_id", "claim-1"},
                                    {"host_key", base::to_hex(session->host_key)},
                                    {"viewer_key", base::to_hex(session->claim_key)},
                                    {"helper_account", "acct-h"},
                                    {"helper_session", "sess-h"},
                                    {"helper_jkt", "jkt"},
                                    {"helper_email", "helper@example.org"},
                                    {"expires_at", now + 600},
                                    {"approved_at", now},
                                    {"key_id", "0102030405060708"},
                                    {"signature", base::to_base64(std::vector<uint8_t>(64, 7))}};
            std::lock_guard hold(paths_mutex_);
            paths_.push_back(req.path);
            res.set_content(admission.dump(), "application/json");
        });
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
        api_ = std::make_unique<account::Api>("http://127.0.0.1:" + std::to_string(port),
                                              account::DeviceKeys::ephemeral(), "1.0");
    }

    std::array<uint8_t, 32> viewer_key(const std::string& name) {
        std::array<uint8_t, 32> key{};
        EXPECT_EQ(zn_identity_public(dir(name).c_str(), key.data()), 0);
        return key;
    }
    std::string dir(const std::string& name) { return folder + "-" + name; }

    // A viewer asking with a host ticket that names it, for this host's number.
    std::unique_ptr<itest::ToolProcess> ask(const std::string& name, const std::string& email) {
        ht::Fields f;
        f.kid = ht::key_id(sign_pk_);
        f.host_id = std::stoull(id_);
        f.viewer_pk = viewer_key(name);
        f.name = email;
        f.not_after = 0xffffffff;
        const auto ticket = ht::make(f, sign_sk_);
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
    size_t approvals() {
        std::lock_guard hold(paths_mutex_);
        return paths_.size();
    }

    std::shared_ptr<apptest::HelpSession> session =
        std::make_shared<apptest::HelpSession>([] { return steady_ms(); });
    std::shared_ptr<apptest::RecordingShell> shell = std::make_shared<apptest::RecordingShell>(app);

  private:
    itest::TempDir rv_dir_{"halvane-helprv"};
    itest::RendezvousProcess rendezvous_{rv_dir_.sub("rv")};
    std::string rv_, id_;
    std::array<uint8_t, 32> sign_pk_{};
    std::array<uint8_t, 64> sign_sk_{};
    httplib::Server server_;
    std::thread listener_;
    std::unique_ptr<account::Api> api_;
    std::mutex paths_mutex_;
    std::vector<std::string> paths_;
};

TEST_F(HelpLoopback, TheClaimedHelperIsApprovedShownAndLetInAnotherViewerIsRefused) {
    // Another account's viewer: the gate refuses it before anyone is asked.
    auto other = ask("other", "other@example.org");
    EXPECT_FALSE(
        other->wait_line([](const std::string& l) { return l.starts_with("status 7 "); }, 20s)
            .empty());
    EXPECT_TRUE(shell->calls("request_incoming").empty());

    auto helper = ask("helper", "helper@example.org");
    ASSERT_TRUE(eventually([&] { return !shell->calls("request_incoming").empty(); }));
    const std::string req = shell->calls("request_incoming")[0].value["request"]["req"];
    const auto answered = engine::incoming::engine_answer(
        engine, {{"req", req}, {"accept", true}, {"perms", {"view", "input"}}});
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(approvals(), 1u);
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
