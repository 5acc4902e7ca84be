// Arbitrary input events through the host's input path on the headless poster. The first eight
// bytes set the picture and display sizes, the rest are events of 36 bytes each. After each event
// the modifier byte matches the held modifier keys and every posted move lies on the display;
// after the session's end nothing is held and every key or button the poster pressed was let go.
// The main-thread jobs that events post run as the clock moves, so that none outlives its input.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "desk/host_platform.h"
#include "fuzz_support.h"
#include "host_parts.h"
#include "platform/headless/executor.h"
#include "platform/headless/input_poster.h"
#include "platform/headless/screen_source.h"
#include "platform/headless_video.h"
#include "zh_state.h"

namespace {

struct Host {
    base::ManualClock clock;
    fuzz::NullNet net;
    std::shared_ptr<platform::headless::HeadlessInputPoster> input =
        std::make_shared<platform::headless::HeadlessInputPoster>();
    platform::HeadlessVideoBackend video;
    std::shared_ptr<platform::headless::HeadlessExecutor> executor =
        std::make_shared<platform::headless::HeadlessExecutor>(clock);
    zh* h = nullptr;

    Host() {
        desk::HostPlatform p;
        p.executor = executor;
        p.run_main_sync = [](platform::Job j) { j(); };
        p.video = &video;
        p.screen = std::make_shared<platform::headless::HeadlessScreenSource>();
        p.input = input;
        p.log = [](const char*, const char*) {};
        p.endpoint.start = [this](const EndpointConfig* cfg, const RequestQueueConfig* q,
                                  zn_admission_fn a, void* u) {
            EndpointConfig c = *cfg;
            c.state_dir = nullptr;
            zn_ep* ep = fuzz::make_endpoint(c, clock, net);
            (void)q, (void)a, (void)u;
            return ep;
        };
        p.endpoint.stop = [](zn_ep* ep) {
            zn::ep_destroy(ep);
            return 0;
        };
        HostConfig hc{};
        h = desk::zh_start_on(std::move(p), &hc, nullptr, nullptr, nullptr);
        CHECK(h != nullptr);
    }
};

uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Down and up posted per key or button name; every press must be let go by the end.
void count(std::map<std::string, int>& held, const std::string& event) {
    const size_t last = event.rfind(' ');
    if (last == std::string::npos ||
        (event.rfind("key ", 0) != 0 && event.rfind("button ", 0) != 0)) {
        return;
    }
    const std::string what = event.substr(0, last);
    if (event.compare(last + 1, std::string::npos, "down") == 0) held[what] = 1;
    if (event.compare(last + 1, std::string::npos, "up") == 0) held[what] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    zh* h = host.h;
    if (size < 8) return 0;
    {
        std::lock_guard hold(h->geometry_mu);
        h->geometry = {u16(data) % 4000,
                       u16(data + 2) % 4000,
                       {0, 0, u16(data + 4) % 4000, u16(data + 6) % 4000}};
    }
    const platform::ScreenRect d = h->geometry.display;
    host.input->events.clear();
    for (size_t pos = 8; pos + sizeof(InputEvent) <= size; pos += sizeof(InputEvent)) {
        InputEvent e;
        std::memcpy(&e, data + pos, sizeof e);
        desk::on_input(h, &e);
        host.executor->advance_us(e.code % 600'000);
        uint8_t mods = 0;
        for (int u = 224; u <= 231; ++u)
            mods |= h->input.key_down[u] ? uint8_t(1u << (u - 224)) : 0;
        CHECK(mods == h->input.mods);
    }
    std::map<std::string, int> held;
    for (const auto& ev : host.input->events) {
        count(held, ev);
        int x = 0, y = 0;
        if (std::sscanf(ev.c_str(), "move %d %d", &x, &y) == 2 && d.width > 0 && d.height > 0) {
            CHECK(x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height);
        }
    }
    desk::release_held(h);
    host.executor->run_due();
    host.executor->clear_trace();
    for (const auto& ev : host.input->events) count(held, ev);
    for (const auto& [what, down] : held) CHECK(down == 0);
    for (int u = 0; u < 256; ++u) CHECK(h->input.key_down[u] == 0);
    for (int b = 1; b <= 5; ++b) CHECK(h->input.held[b] == 0);
    CHECK(h->input.mods == 0);
    return 0;
}
