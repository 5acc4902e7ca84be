#pragma once
// An endpoint pair for the file-transfer tests, and things whose releases are counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fx.h"
#include "session_pair.h"

namespace fxtest {

// One thing's arg: how often the engine released it, and the bytes its picture has.
struct Arg {
    int released = 0;
    int picture_bytes = 8;
};

inline void count_release(void* arg) { ++static_cast<Arg*>(arg)->released; }

inline int make_picture(void* arg, uint8_t** data, size_t* len) {
    const auto n = static_cast<size_t>(static_cast<Arg*>(arg)->picture_bytes);
    *data = static_cast<uint8_t*>(std::malloc(n));
    std::memset(*data, 1, n);
    *len = n;
    return 0;
}

inline zn_fx_thing picture(Arg* arg, const char* name = nullptr) {
    return zn_fx_thing{ZN_FX_PICTURE, nullptr, name, 0, make_picture, arg, count_release};
}

inline zn_fx_thing file(Arg* arg, const char* path, const char* name = nullptr, uint64_t size = 0) {
    return zn_fx_thing{ZN_FX_FILE, path, name, size, nullptr, arg, count_release};
}

class FxEndpoints : public test::SessionPair {
protected:
    void SetUp() override {
        start();
        ASSERT_NE(host->fx, nullptr);
        ASSERT_NE(viewer->fx, nullptr);
    }
    // Offers still alive release their args when the endpoints go: before the args do.
    void TearDown() override {
        for (zn_ep* ep : {host, viewer}) {
            if (ep != nullptr) net.remove_endpoint(ep);
        }
        host = viewer = nullptr;
    }

    // An arg that outlives every offer of the test.
    Arg& arg() { return args_.emplace_back(); }

    // The live offer with the id, or nullptr (fx lock taken inside).
    static zn::fx::Offer* find(zn_ep* ep, uint32_t id) {
        std::lock_guard<std::mutex> hold(ep->fx->lock);
        for (auto& o : ep->fx->slots) {
            if (o && o->id == id) return o.get();
        }
        return nullptr;
    }

    static int live_offers(zn_ep* ep) {
        std::lock_guard<std::mutex> hold(ep->fx->lock);
        int n = 0;
        for (auto& o : ep->fx->slots) n += o && !o->withdrawn ? 1 : 0;
        return n;
    }

    // Both sides up and each told that the other has file transfer.
    void session_with_fx() {
        bring_up();
        for (zn_ep* ep : {host, viewer}) {
            std::lock_guard<std::recursive_mutex> hold(ep->lock);
            zn::fx::fx_session(ep, true);
            ep->peer_has_fx = true;
        }
    }

private:
    std::deque<Arg> args_;
};

}  // namespace fxtest
