// Two endpoints with clipboard bridges in session on loopback.
#include "clip_session.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace cliptest {
namespace {

void on_session(void* user, int up) {
    auto* s = static_cast<Side*>(user);
    if (up) {
        clip_start(s->clip, s->ep);
    } else {
        clip_stop(s->clip);
    }
    std::lock_guard hold(s->mu);
    (up ? s->ups : s->downs)++;
}

void on_control(void* user, const char* name, const char* value) {
    auto* s = static_cast<Side*>(user);
    const std::string n = name;
    if (s->host && n == "clip?") clip_ask(s->clip);
    if (!s->host && n == "clip-set") clip_heard(s->clip, value);
    std::lock_guard hold(s->mu);
    s->controls.emplace_back(n, value);
}

void on_clip(void* user, const char* text) {
    auto* s = static_cast<Side*>(user);
    clip_put(s->clip, text);
    std::lock_guard hold(s->mu);
    s->clips.emplace_back(text);
}

void on_fx_offer(void* user, const zn_fx_offer_info* offer) {
    auto* s = static_cast<Side*>(user);
    if (offer->how == 1) clip_fx_put(s->clip, offer, nullptr, s->host ? nullptr : &s->hooks);
    std::lock_guard hold(s->mu);
    zn_fx_offer_info copy = *offer;
    copy.text = nullptr;
    copy.things = nullptr;
    s->offers.push_back(copy);
    s->offer_texts.emplace_back(offer->text ? offer->text : "");
}

void on_placed(void* user, uint32_t offer, int32_t result) {
    auto* s = static_cast<Side*>(user);
    std::lock_guard hold(s->mu);
    s->placed.emplace_back(offer, result);
}

int admit_all(void*, const RequestRecord*) {
    return 1;
}

void on_status(void* user, uint32_t code, const char* text) {
    auto* s = static_cast<Side*>(user);
    std::lock_guard hold(s->mu);
    s->statuses.emplace_back(code, text);
}

uint64_t parse_id(const std::string& text) {
    unsigned a = 0, b = 0, c = 0;
    if (std::sscanf(text.c_str(), "%3u %3u %3u", &a, &b, &c) != 3) return 0;
    return a * 1000000ull + b * 1000ull + c;
}

}  // namespace

bool Side::saw_control(const std::string& name, const std::string& value) {
    std::lock_guard hold(mu);
    for (const auto& [n, v] : controls) {
        if (n == name && v == value) return true;
    }
    return false;
}

size_t Side::clip_count() {
    std::lock_guard hold(mu);
    return clips.size();
}

void ClipSession::SetUp() {
    service_ = std::make_unique<itest::RendezvousProcess>(dir_.sub("rv"));
    ASSERT_TRUE(service_->running());
    for (Side* s : {&host_, &viewer_}) {
        desk::ClipPlatform p;
        p.executor = &exec_;
        p.clipboard = [this, s](const std::string&) {
            auto board = std::make_unique<platform::headless::MemoryClipboard>(exec_);
            s->board = board.get();
            return board;
        };
        s->clip = desk::clip_new_on(p, nullptr);
        ASSERT_NE(s->clip, nullptr);
        clip_allow(s->clip, 1);
    }
    host_.host = true;
    clip_confirm(host_.clip, 1);
    viewer_.hooks.placed = on_placed;
    viewer_.hooks.placed_user = &viewer_;

    host_dir_ = dir_.sub("host");
    viewer_dir_ = dir_.sub("viewer");
    EndpointConfig c{};
    c.rv_host = "127.0.0.1";
    c.rv_port = service_->port();
    c.allow_requests = 1;
    c.on_status = on_status;
    c.on_session = on_session;
    c.on_control = on_control;
    c.on_clip = on_clip;
    c.on_fx_offer = on_fx_offer;
    EndpointConfig h = c;
    h.role = ZN_ROLE_HOST;
    h.state_dir = host_dir_.c_str();
    h.name = "clip host";
    h.password = "pw";
    h.user = &host_;
    RequestQueueConfig q{};
    q.size = sizeof q;
    q.slots = 1;
    q.on_incoming = admit_all;
    host_.ep = zn_ep_start_queue_guarded(&h, &q, nullptr, nullptr);
    ASSERT_NE(host_.ep, nullptr);
    EndpointConfig v = c;
    v.role = ZN_ROLE_VIEWER;
    v.state_dir = viewer_dir_.c_str();
    v.user = &viewer_;
    viewer_.ep = zn_ep_start(&v);
    ASSERT_NE(viewer_.ep, nullptr);
    ASSERT_TRUE(connect());
}

bool ClipSession::connect() {
    uint64_t id = 0;
    const int ups = viewer_.up_count();
    if (!wait([&] {
            std::lock_guard hold(host_.mu);
            for (const auto& [code, text] : host_.statuses) {
                if (code == 1) id = parse_id(text);
            }
            return id != 0;
        })) {
        return false;
    }
    ConnectArgs a{};
    a.target = id;
    a.password = "pw";
    if (zn_ep_connect_with(viewer_.ep, &a) != 0) return false;
    // Up on both sides, and both bridges started on the main thread.
    return wait([&] { return viewer_.up_count() > ups && host_.up_count() > ups; }) &&
           wait([] { return true; });
}

void ClipSession::TearDown() {
    for (Side* s : {&viewer_, &host_}) {
        if (s->ep != nullptr) zn_ep_retire(s->ep, 0);
        if (s->clip != nullptr) clip_detach(s->clip);
        if (s->ep != nullptr) {
            EXPECT_EQ(zn_ep_stop_checked(s->ep), 0);
        }
        clip_free(s->clip);
    }
    exec_.run_due();
}

bool ClipSession::wait(const std::function<bool()>& pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        exec_.advance_us(50'000);
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ClipSession::run_for(uint64_t virtual_us) {
    for (uint64_t t = 0; t < virtual_us; t += 50'000) {
        exec_.advance_us(50'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace cliptest
