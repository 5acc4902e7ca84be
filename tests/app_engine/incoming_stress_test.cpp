// The request queue under every caller at once: the engine's arrivals and departures, answers,
// shown reports and re-identification from other threads, and the host's stop in the middle.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "engine/incoming.h"
#include "engine/incoming/answer.h"
#include "engine/incoming/chime.h"
#include "engine/incoming/clocks.h"
#include "engine/incoming/shown.h"
#include "engine/native/service_keys.h"
#include "host_fixture.h"
#include "incoming_peers.h"
#include "recording_shell.h"

namespace {

using incoming_test::peer;
using incoming_test::record;
using nlohmann::json;

class IncomingStress : public apptest::HostFixture {
  protected:
    // The shell and chime player are set through free functions and so outlast the fixture; they
    // are cleared here, before the base fixture's own teardown runs.
    ~IncomingStress() override {
        engine::incoming::set_shell(nullptr);
        engine::incoming::set_chime_player(nullptr);
    }
};

void quiet_chime(std::span<const uint8_t>) {}

// Repeats step on its own thread until told to stop.
std::thread repeat(std::atomic<bool>& done, std::function<void()> step) {
    // The flag is held by reference and must outlive the thread, as must whatever the step
    // captured by reference.
    return std::thread([&done, step = std::move(step)] {
        while (!done.load()) step();
    });
}

TEST_F(IncomingStress, EveryRequestLeavesAtMostOnceAndAfterItArrived) {
    ASSERT_TRUE(launch());
    auto shell = std::make_shared<apptest::RecordingShell>(app);
    engine::incoming::set_shell(shell);
    engine::incoming::set_chime_player(quiet_chime);
    engine::HostShared* shared = &this->shared();
    // The lock is released once the id is copied, so that request may have left by the time a
    // caller names it; with no head the callers pass an empty id.
    const auto head = [&] { return shared->inner.lock()->head_req.value_or(""); };

    // No ASSERT may stand between here and the joins: its early return would destroy joinable
    // threads, which terminates the process.
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    threads.push_back(repeat(done, [&] {
        (void)engine::incoming::answer(engine, head(), false, {}, std::nullopt, std::nullopt,
                                       nullptr);
    }));
    threads.push_back(repeat(
        done, [&] { (void)engine::incoming::request_shown(engine, head(), shell->revision()); }));
    threads.push_back(repeat(done, [&] { (void)engine::ordered_publication(*shared); }));

    // The engine thread's stand-in: requests arrive, some leave, and the host stops midway.
    constexpr uint64_t kRequests = 400;
    std::thread engine_side([&] {
        for (uint64_t id = 1; id <= kRequests; ++id) {
            const RequestRecord r =
                record(id, id * 1000, 240'000'000, peer(static_cast<uint8_t>(id)));
            (void)engine::incoming::on_incoming(shared, &r);
            // No id is sent away twice by this loop: at id 6 the previous one, 5, is skipped
            // because its own turn removed it, while at id 15 both 14 (reason 1) and 15 (reason 2)
            // go.
            if (id % 3 == 0 && (id - 1) % 5 != 0) engine::incoming::on_gone(shared, id - 1, id % 7);
            if (id % 5 == 0) engine::incoming::on_gone(shared, id, 2);
        }
    });
    while (app.event_count() < 50) std::this_thread::yield();
    // The three repeating threads keep calling during and after the stop, since done is set only
    // once the arrivals have ended.
    engine::stop_host(engine);
    engine_side.join();
    done.store(true);
    for (auto& t : threads) t.join();

    std::map<std::string, int> arrived, left;
    for (const auto& [name, e] : app.events) {
        if (name != "engine-incoming") continue;
        if (e["type"] == "incoming") {
            // The walk follows recorded order, so a departure already counted here would have come
            // before its arrival.
            EXPECT_EQ(left.count(e["request"]["req"]), 0u) << e.dump();
            ++arrived[e["request"]["req"]];
        } else if (e["type"] == "gone") {
            ++left[e["req"]];
        }
    }
    EXPECT_FALSE(arrived.empty());
    for (const auto& [req, n] : arrived) EXPECT_EQ(n, 1) << req;
    for (const auto& [req, n] : left) EXPECT_EQ(n, 1) << req;
    EXPECT_TRUE(shared->inner.lock()->queue.empty());
    // Nothing is published after the stop answered.
    const size_t after = app.event_count();
    // Id 401 was not used by the loop, so the 0 expected below cannot come from a duplicate.
    const RequestRecord late = record(kRequests + 1, 1000, 240'000'000, peer(1));
    EXPECT_EQ(engine::incoming::on_incoming(shared, &late), 0);
    engine::incoming::on_gone(shared, 1, 1);
    EXPECT_EQ(app.event_count(), after);
}

}  // namespace
