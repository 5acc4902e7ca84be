#pragma once
// Two endpoints in session on the simulated network, the host offering files and the viewer
// pulling them. The I/O threads are real: every step of virtual time first waits until both have
// done what they can, so that what is read never depends on how fast the machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fx_fixture.h"
#include "fx_pull.h"
#include "fx_serve.h"
#include "fx_tree.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"

namespace fxtest {

class PullPair : public FxEndpoints {
protected:
    void SetUp() override {
        FxEndpoints::SetUp();
        ASSERT_FALSE(tree_.path().empty());
        session_with_fx();
    }

    std::string path(const std::string& name) const { return tree_.path() + "/" + name; }

    // A file of n pseudo-random bytes (a fixed sequence per seed); returns its bytes.
    std::string random_file(const std::string& name, size_t n, uint32_t seed = 1) {
        std::string bytes = test_support::pattern_bytes(n, seed);
        make_file(path(name), bytes, 1'600'000'000'123);
        return bytes;
    }

    // The host offers the files (by name under the tree), for an agent or not; the offer id.
    uint32_t offer(const std::vector<std::string>& names, bool agent = false) {
        std::vector<zn_fx_thing> things;
        for (const auto& n : names) {
            paths_.push_back(path(n));
            things.push_back(file(&arg(), paths_.back().c_str()));
        }
        const int n = static_cast<int>(things.size());
        return agent ? zn_fx_offer_agent(host, things.data(), n) : zn_fx_offer(host, things.data(), n);
    }

    // Whether the endpoint's I/O thread has done all it does before sending wakes it again.
    static bool io_settled(zn_ep* ep) {
        zn_fx* fx = ep->fx;
        std::lock_guard<std::mutex> hold(fx->lock);
        return !fx->io_reading &&
               (fx->requests.empty() || fx->queued_bytes >= zn::fx::refill_point_locked(fx));
    }
    static void settle(zn_ep* ep) {
        while (!io_settled(ep)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    void step(uint64_t us = 1000) {
        settle(host);
        settle(viewer);
        net.step(us);
    }

    // Reads the pull to its end (or its first error, returned in *error) within max_us of virtual
    // time.
    std::string read_all(zn_ep* ep, int id, int* error, uint64_t max_us = 120'000'000) {
        std::string out;
        std::vector<char> buf(300'000);
        *error = 1;  // not finished
        for (uint64_t t = 0; t < max_us;) {
            const int r = zn_fx_read(ep, id, buf.data(), buf.size(), 0);
            if (r > 0) {
                out.append(buf.data(), static_cast<size_t>(r));
                continue;
            }
            if (r != -21 || pull_error(ep, id) == zn::fx::kErrSilent) {
                *error = r;
                return out;
            }
            step();
            t += 1000;
        }
        return out;
    }

    static int pull_error(zn_ep* ep, int id) {
        std::lock_guard<std::mutex> hold(ep->fx->lock);
        return zn::fx::pull_error_locked(ep->fx, id);
    }

    static zn::fx::PullSlot* slot(zn_ep* ep, int id) {
        for (auto& s : ep->fx->pulls) {
            if (s.id == id) return &s;
        }
        return nullptr;
    }

    // Frames of a type waiting on the endpoint's control queue.
    static int queued_frames(zn_ep* ep, uint8_t type) {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        int n = 0;
        for (const zn::QEntry* e = ep->st.queues[zn::kQControl].head; e != nullptr; e = e->next) {
            n += e->bytes[0] == type ? 1 : 0;
        }
        return n;
    }

private:
    test_support::TempDir tree_{"zn_pull"};
    std::deque<std::string> paths_;
};

}  // namespace fxtest
