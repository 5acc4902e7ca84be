#pragma once
// The binding's running host with its endpoint on the simulated network, beside plain viewer
// endpoints, all on one virtual clock: the host's executor runs between the network's steps, on
// the test's thread, and the request clocks read the simulation's.
#include <sodium.h>

#include <map>

#include "desk/host_platform.h"
#include "desk/zh.h"
#include "engine/host_ticket.h"
#include "engine/incoming/answer.h"
#include "engine/incoming/chime.h"
#include "engine/incoming/clocks.h"
#include "engine/native/host_callbacks.h"
#include "host_fixture.h"
#include "hs_fixture.h"
#include "platform/headless/executor.h"
#include "recording_shell.h"
#include "ticket_signer.h"

namespace apptest {

class IncomingSim : public hstest::HsSim {
  protected:
    static constexpr uint64_t kHostNumber = 123456789;
    static constexpr uint64_t kWallStartMs = 1'700'000'000'000;

    IncomingSim()
        : app(folders_under(dir_.path())),
          engine(base::SystemClock::instance()),
          folder(dir_.path() + "/host"),
          executor(std::make_shared<platform::headless::HeadlessExecutor>(net.clock)) {
        std::filesystem::create_directories(folder);
        services->keychain = keychain;
        desk::set_platform_factory([this] { return platform(); });
        engine::incoming::set_clock_source([this] {
            return engine::incoming::Clocks{net.now(), kWallStartMs + net.now() / 1000};
        });
        chimes().store(0);
        engine::incoming::set_chime_player([](std::span<const uint8_t>) { ++chimes(); });
        engine::incoming::set_shell(shell);
        engine::incoming::MAIN_FOCUSED.store(false);
        controls().clear();
    }
    ~IncomingSim() override {
        engine::stop_host(engine);
        engine::incoming::set_shell(nullptr);
        engine::incoming::set_chime_player(nullptr);
        engine::incoming::set_clock_source(nullptr);
        desk::set_platform_factory(nullptr);
    }

    // Starts the binding's host (failing the test when it does not start); its address is
    // kHostNumber, as the rendezvous service would have given it.
    void launch(std::optional<std::string> password = std::nullopt) {
        std::optional<engine::SecretText> pw;
        if (password) pw.emplace(*password);
        {
            auto slot = engine.host.lock();
            ASSERT_TRUE(engine::launch_host(binding, *slot, folder, {}, std::move(pw), nullptr));
        }
        shared().inner.lock()->address = std::to_string(kHostNumber);
    }
    engine::HostShared& shared() {
        auto slot = engine.host.lock();
        if (!*slot) throw std::runtime_error("no host");
        return *(*slot)->shared;
    }

    // A viewer endpoint whose received controls are kept (controls_of).
    zn_ep* viewer(uint8_t n, const char* name = "viewer") {
        EndpointConfig c = base_config(ZN_ROLE_VIEWER, name);
        c.on_control = [](void* user, const char* key, const char* value) {
            controls()[user].emplace_back(key, value);
        };
        zn_ep* ep = net.add_endpoint(c, sim::loopback(n, 7001), nullptr);
        EXPECT_NE(ep, nullptr);
        return ep;
    }
    std::vector<std::string> controls_of(zn_ep* viewer, const std::string& key) {
        std::vector<std::string> out;
        for (const auto& [k, v] : controls()[viewer->cfg.user]) {
            if (k == key) out.push_back(v);
        }
        return out;
    }
    void dial(zn_ep* viewer, const char* password = nullptr,
              const std::vector<uint8_t>& ticket = {}) {
        dial_at(viewer, kHostAddr, password, ticket);
    }
    // A ticket for this viewer at this host, valid from not_before to not_after (Unix seconds).
    std::vector<uint8_t> ticket(zn_ep* viewer, const TicketSigner& signer, std::string name,
                                uint32_t not_before, uint32_t not_after) {
        engine::host_ticket::Fields f;
        f.kid = engine::host_ticket::key_id(signer.pk);
        randombytes_buf(f.nonce.data(), f.nonce.size());
        f.host_id = kHostNumber;
        EXPECT_EQ(zn_ep_identity_public(viewer, f.viewer_pk.data()), 0);
        f.age_days = 30;
        f.name = std::move(name);
        f.not_before = not_before;
        f.not_after = not_after;
        return engine::host_ticket::make(f, signer.sk);
    }

    // Steps the network and runs what fell due on the host's executor until pred holds.
    bool step_until(const std::function<bool()>& pred, uint64_t max_us = 5 * hstest::kS,
                    uint64_t step_us = hstest::kMs) {
        const uint64_t end = net.now() + max_us;
        while (!pred()) {
            if (net.now() >= end) return false;
            net.step(step_us);
            executor->run_due();
        }
        return true;
    }
    void step_for(uint64_t us, uint64_t step_us = hstest::kMs) {
        step_until([] { return false; }, us, step_us);
    }

    // The "engine-incoming" payloads of this type, in order.
    std::vector<nlohmann::json> incoming(const std::string& type) {
        std::vector<nlohmann::json> out;
        for (const auto& e : events("engine-incoming")) {
            if (e["type"] == type) out.push_back(e);
        }
        return out;
    }
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& [n, payload] : app.recorded_events()) {
            if (n == name) out.push_back(payload);
        }
        return out;
    }
    // The head request's id (empty without one).
    std::string head() {
        engine::HostShared& s = shared();
        return s.inner.lock()->head_req.value_or("");
    }
    engine::Result<nlohmann::json> answer(nlohmann::json args) {
        return engine::incoming::engine_answer(engine, args);
    }

    // The chimes rung since the fixture was made.
    static std::atomic<int>& chimes() {
        static std::atomic<int> rung{0};
        return rung;
    }

    // Every requester the admission guard was asked about, and a step run right after it.
    std::vector<PeerInfo> guarded;
    std::function<void(const PeerInfo&)> after_guard;

  private:
    static std::map<const void*, std::vector<std::pair<std::string, std::string>>>& controls() {
        static std::map<const void*, std::vector<std::pair<std::string, std::string>>> seen;
        return seen;
    }
    static int guard(void* self, const PeerInfo* peer) {
        auto& f = *static_cast<IncomingSim*>(self);
        f.guarded.push_back(*peer);
        const int verdict = f.real_guard_(f.real_guard_user_, peer);
        if (f.after_guard) f.after_guard(*peer);
        return verdict;
    }
    desk::HostPlatform platform() {
        desk::HostPlatform p =
            desk::headless_host_platform(executor, [](platform::Job job) { job(); });
        p.endpoint.start = [this](const EndpointConfig* cfg, const RequestQueueConfig* queue,
                                  zn_admission_fn admission, void* user) {
            EndpointConfig c = *cfg;
            c.accept_unannounced = 1;  // viewers dial the host's address directly
            real_guard_ = admission;
            real_guard_user_ = user;
            return net.add_endpoint(c, kHostAddr, queue, guard, this);
        };
        p.endpoint.stop = [this](zn_ep* ep) {
            net.remove_endpoint(ep);
            return 0;
        };
        p.log = [](const char*, const char*) {};
        return p;
    }

    test_support::TempDir dir_{"incoming-sim"};
    zn_admission_fn real_guard_ = nullptr;
    void* real_guard_user_ = nullptr;

  protected:
    const zn::Ip4Addr kHostAddr = sim::loopback(1, 7000);
    FakeApp app;
    engine::Engine engine;
    std::string folder;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<engine::Services> services = std::make_shared<engine::Services>();
    engine::Binding binding{app, engine, services};
    std::shared_ptr<platform::headless::HeadlessExecutor> executor;
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>(app);
};

}  // namespace apptest
