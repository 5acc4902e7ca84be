// The host context's test bed on the simulated network.
#include "host_sim.h"

#include <sodium.h>

#include <mutex>
#include <thread>

namespace hosttest {

// Runs a host and a plain viewer endpoint on one simulated network and one virtual clock, stepped
// from the test's thread. The constructor adds the viewer's endpoint; start_host adds the host's
// through the start hook in platform, and must come before bring_up, which puts both sessions up
// with shared keys and no handshake. Time moves only in the run functions, which alternate network
// steps with the executor's due jobs. Callbacks collect what each side saw in viewer_seen, app and
// logs, and the query helpers search viewer_seen and logs.
HostSim::HostSim()
    : executor(std::make_shared<platform::headless::HeadlessExecutor>(net.clock)),
      screen(std::make_shared<platform::headless::HeadlessScreenSource>()),
      sound(std::make_shared<platform::headless::HeadlessSoundSource>()),
      input(std::make_shared<platform::headless::HeadlessInputPoster>()),
      host_dir_(dir_.sub("host")),
      viewer_dir_(dir_.sub("viewer")) {
    EndpointConfig c{};
    c.role = ZN_ROLE_VIEWER;
    // Points into a member, so it stays valid after the constructor returns.
    c.state_dir = viewer_dir_.c_str();
    c.user = &viewer_seen;
    c.on_status = test::on_status;
    c.on_control = test::on_control;
    c.on_session = test::on_session;
    c.on_video = test::on_video;
    c.on_audio = test::on_audio;
    c.on_blob = test::on_blob;
    viewer = net.add_endpoint(c, viewer_addr);
}

HostSim::~HostSim() {
    // Members are destroyed after this body, so the host stops while the network and executor it
    // uses still exist.
    stop_host();
}

HostConfig HostSim::config() {
    HostConfig c{};
    c.state_dir = host_dir_.c_str();
    c.name = "host";
    c.version = "1.2.3";
    c.allow_requests = 1;
    c.capture_width = 640;
    c.user = &app;
    // The callbacks are plain function pointers, so the lambdas capture nothing and reach app
    // through the user pointer.
    c.status_cb = [](void* u, uint32_t code, const char* text) {
        static_cast<AppSeen*>(u)->statuses.emplace_back(code, text);
    };
    c.session_cb = [](void* u, int32_t up) {
        auto* a = static_cast<AppSeen*>(u);
        a->sessions.push_back(up);
        if (a->during_session) a->during_session(up);
    };
    c.agent_cb = [](void* u, const char* name) {
        static_cast<AppSeen*>(u)->agents.emplace_back(name);
    };
    return c;
}

desk::HostPlatform HostSim::platform() {
    desk::HostPlatform p;
    // The executor, screen, sound and input objects are shared by every host this fixture starts,
    // so a restarted host meets the state a test left in them.
    p.executor = executor;
    // Runs the job at once: the test's thread also runs the queues, so a queued job could not
    // proceed while that thread waited for it.
    p.run_main_sync = [](platform::Job job) { job(); };
    p.video = &video;
    p.screen = screen;
    p.sound = sound;
    if (with_encoder) {
        auto e = std::make_unique<platform::headless::ScriptedSoundEncoder>();
        // Kept for scripting before ownership moves away; use it only while the host that owns the
        // encoder lives.
        encoder = e.get();
        p.sound_encoder = std::move(e);
    }
    p.input = input;
    p.endpoint.start = [this](const EndpointConfig* cfg, const RequestQueueConfig* queue,
                              zn_admission_fn admission, void* user) {
        EndpointConfig c = *cfg;
        c.accept_unannounced = 1;  // the viewer dials the host's address directly
        host_ep = net.add_endpoint(c, host_addr, queue, admission, user);
        return host_ep;
    };
    p.endpoint.stop = [this](zn_ep* ep) {
        net.remove_endpoint(ep);
        // Cleared only for the endpoint it names, so stopping another one does not lose it.
        if (ep == host_ep) host_ep = nullptr;
        return 0;
    };
    p.log = [this](const char* tag, const char* text) {
        std::lock_guard hold(log_mu);
        logs.emplace_back(tag, text);
    };
    // Comes last so that it can replace anything set above.
    if (adjust_platform) adjust_platform(p);
    return p;
}

zh* HostSim::start_host(const HostConfig& c, const RequestQueueConfig* queue,
                        zn_admission_fn admission, void* admission_user) {
    host = desk::zh_start_on(platform(), &c, queue, admission, admission_user);
    EXPECT_NE(host, nullptr);
    return host;
}

void HostSim::stop_host() {
    // Lets a test stop the host itself and the destructor call this again.
    if (host == nullptr) return;
    EXPECT_EQ(zh_stop_checked(host), 0);
    host = nullptr;
}

void HostSim::up(zn_ep* ep, const zn::Ip4Addr& peer) {
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    // Both ends get the same id and keys, as a handshake would have left them. The fields have to
    // be filled before sess_up.
    ep->sess.conn_id = 0x5566778899aabbccull;
    ep->sess.addr = peer;
    ep->sess.keys = keys_;
    ep->sess.keys_ready = true;
    zn::sess_up(ep, net.now());
}

void HostSim::bring_up() {
    randombytes_buf(keys_.v2h, sizeof keys_.v2h);
    randombytes_buf(keys_.h2v, sizeof keys_.h2v);
    up(viewer, host_addr);
    up(host_ep, viewer_addr);
    // Runs what the host queued on seeing the session. The network has not stepped yet, so callers
    // run some time before reading what the viewer got.
    executor->run_due();
}

void HostSim::bring_down() {
    // Only the viewer closes; the host learns of it over the network. Running out of the virtual
    // second is not reported here, so a test that depends on the end can ask host_up.
    zn_ep_close(viewer);
    run_until([this] { return !host_up(); }, kS);
}

bool HostSim::host_up() {
    // Needs a started host, since host_ep is null before the start and after the stop.
    std::lock_guard<std::recursive_mutex> hold(host_ep->lock);
    return host_ep->sess.state == zn::kUp;
}

void HostSim::inject(const InputEvent& e) {
    // The lock is recursive, so the callback may take it again on this thread.
    std::lock_guard<std::recursive_mutex> hold(host_ep->lock);
    host_ep->cfg.on_input(host_ep->cfg.user, &e);
}

void HostSim::run(uint64_t us, uint64_t step_us) {
    // Whole steps only: run(2500) makes three steps of 1000, thus 3 ms. step_us must not be zero.
    for (uint64_t t = 0; t < us; t += step_us) {
        net.step(step_us);
        executor->run_due();
    }
}

bool HostSim::run_until(const std::function<bool()>& pred, uint64_t max_us) {
    for (uint64_t t = 0; t < max_us; t += kMs) {
        executor->run_due();
        // Checked before time moves, so a condition that already holds costs no virtual time.
        if (pred()) return true;
        net.step(kMs);
    }
    // The last step may have made jobs due, so they run before the final check.
    executor->run_due();
    return pred();
}

bool HostSim::run_real_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        executor->run_due();
        if (pred()) return true;
        net.step(kMs);
        // A turn takes at least a real millisecond for one virtual one, so virtual time may lag
        // behind the real clock but does not outrun it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    executor->run_due();
    return pred();
}

std::vector<std::string> HostSim::controls(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : viewer_seen.controls) {
        if (k == name) out.push_back(v);
    }
    return out;
}

std::vector<std::string> HostSim::control_names() const {
    std::vector<std::string> out;
    for (const auto& c : viewer_seen.controls) out.push_back(c.first);
    return out;
}

bool HostSim::logged(const std::string& text) const {
    std::lock_guard hold(log_mu);
    for (const auto& l : logs) {
        // A part of the text is enough, the tag is not looked at, and lines from an earlier host
        // in the same test count too.
        if (l.second.find(text) != std::string::npos) return true;
    }
    return false;
}

InputEvent at(uint32_t x, uint32_t y) {
    // The type stays 0, a move to an absolute position.
    InputEvent e{};
    e.x = x;
    e.y = y;
    return e;
}

InputEvent button(uint32_t b, bool down, uint32_t x, uint32_t y) {
    InputEvent e{};
    e.type = 1;
    e.button = b;
    e.down = down;
    e.x = x;
    e.y = y;
    return e;
}

InputEvent key(uint32_t usage, bool down) {
    InputEvent e{};
    e.type = 3;
    e.key = usage;
    e.down = down;
    return e;
}

InputEvent character(uint32_t code) {
    InputEvent e{};
    e.type = 4;
    e.code = code;
    return e;
}

InputEvent scroll(int32_t dx, int32_t dy) {
    InputEvent e{};
    e.type = 2;
    e.dx = dx;
    e.dy = dy;
    // No position: the scroll happens where the pointer is.
    e.x = e.y = 0xffff;
    return e;
}

InputEvent relative(int32_t dx, int32_t dy) {
    InputEvent e{};
    e.type = 5;
    e.dx = dx;
    e.dy = dy;
    return e;
}

}  // namespace hosttest
