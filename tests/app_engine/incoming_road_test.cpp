// The request queue on a running host: arrivals, departures, the head's publication, the
// admission guard, answers to requests the engine does not hold, and the session's end.
#include <gtest/gtest.h>

#include "engine/incoming.h"
#include "engine/incoming/answer.h"
#include "engine/incoming/clocks.h"
#include "engine/incoming/shown.h"
#include "engine/native/host_callbacks.h"
#include "host_fixture.h"
#include "incoming_peers.h"
#include "recording_shell.h"

namespace {

using engine::incoming::MAIN_FOCUSED;
using incoming_test::peer;
using incoming_test::record;
using nlohmann::json;

// Starts a host and calls the incoming module's callbacks in the engine's place, then checks the
// published events, the shared state behind its lock and the calls recorded by the shell. The
// constructor fixes the clock and clears the main window's focus before SetUp launches the host,
// and the destructor removes the shell and the clock again. A test that expects window calls must
// install the shell itself before its first arrival. arrive() sends requests with 240 s left, so
// they wait to be shown and carry no deadline.
class IncomingRoad : public apptest::HostFixture {
  protected:
    IncomingRoad() {
        // The engine time equals the received time used by arrive(), so each request has age 0.
        engine::incoming::set_clock_source([] {
            return engine::incoming::Clocks{1'000'000, 1'700'000'000'000};
        });
        MAIN_FOCUSED.store(false);
    }
    ~IncomingRoad() override {
        // The shell and the clock source are set through free functions and are not part of the
        // fixture, so they are cleared here to keep them out of the next test.
        engine::incoming::set_shell(nullptr);
        engine::incoming::set_clock_source(nullptr);
    }
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise use a host
    // that never started.
    void SetUp() override { ASSERT_TRUE(launch()); }

    // Returns the callback's own result: -1 when the request was queued, 0 when it was refused.
    int arrive(uint64_t id, uint8_t seed, std::string_view fingerprint = "aaaa-bbbb-cccc") {
        const RequestRecord r = record(id, 1'000'000, 240'000'000, peer(seed, fingerprint));
        return engine::incoming::on_incoming(&shared(), &r);
    }
    std::string req(uint64_t id) { return engine::incoming::request_id(shared().run_tag, id); }
    // The head's id as the host mirrors it (the host slot is taken before inner, as the host
    // does).
    std::optional<std::string> head() {
        engine::HostShared& s = shared();
        return s.inner.lock()->head_req;
    }
    // Keeps the order of publication, so back() is the latest event of that type.
    std::vector<json> of_type(const std::string& type) {
        std::vector<json> out;
        for (const auto& e : events("engine-incoming")) {
            if (e["type"] == type) out.push_back(e);
        }
        return out;
    }

    std::shared_ptr<apptest::RecordingShell> shell = std::make_shared<apptest::RecordingShell>(app);
};

TEST_F(IncomingRoad, AnArrivalIsPublishedToTheWindowThatPresentsIt) {
    engine::incoming::set_shell(shell);
    // The empty fingerprint is what makes this a first contact.
    EXPECT_EQ(arrive(5, 1, ""), -1);
    const auto arrivals = of_type("incoming");
    ASSERT_EQ(arrivals.size(), 1u);
    const json& r = arrivals[0]["request"];
    // The main window is not focused, so the request goes to a window of its own.
    EXPECT_EQ(arrivals[0]["window"], true);
    EXPECT_EQ(r["req"], req(5));
    EXPECT_EQ(r["viewer_name"], nullptr);
    EXPECT_EQ(r["first_contact"], true);
    EXPECT_EQ(r["sas"], "123 456");
    EXPECT_EQ(r["awaiting_show"], true);
    EXPECT_EQ(r["timeout_s"], 60);
    EXPECT_FALSE(r.contains("deadline_at"));
    EXPECT_EQ(r["queue_size"], 1);
    const auto shown = shell->calls("request_incoming");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].value["request"], r);
    // Counts the requests waiting behind the head, not the head itself; the second arrival raises
    // it to 1.
    EXPECT_EQ(shown[0].value["queued"], 0);
    EXPECT_EQ(shown[0].value["deadline_at"], nullptr);
    EXPECT_EQ(head(), req(5));

    // A later request follows the head's window even after the main window took the focus.
    MAIN_FOCUSED.store(true);
    EXPECT_EQ(arrive(6, 2), -1);
    EXPECT_EQ(of_type("incoming").back()["window"], true);
    EXPECT_EQ(shell->calls("request_incoming").back().value["queued"], 1);
}

TEST_F(IncomingRoad, TheMainWindowGetsUpdatesWhenFocused) {
    engine::incoming::set_shell(shell);
    MAIN_FOCUSED.store(true);
    EXPECT_EQ(arrive(5, 1), -1);
    EXPECT_EQ(of_type("incoming").back()["window"], false);
    const auto updates = of_type("update");
    ASSERT_EQ(updates.size(), 1u);
    // The revision is sent as a string, not a number.
    EXPECT_EQ(updates[0]["request"]["window_revision"], "1");
    EXPECT_TRUE(shell->calls("request_incoming").empty());
}

TEST_F(IncomingRoad, FourQueueTheFifthIsRefusedAndHeadsFollowEngineIds) {
    for (uint64_t id : {9, 4, 7, 5}) EXPECT_EQ(arrive(id, static_cast<uint8_t>(id)), -1);
    // The lowest engine id leads although 9 arrived first.
    EXPECT_EQ(head(), req(4));
    const size_t before = events("engine-incoming").size();
    // Id 2 would sort in front of the others but the queue is full, so it is refused, and the next
    // check shows that no event was published for it.
    EXPECT_EQ(arrive(2, 2), 0);
    EXPECT_EQ(events("engine-incoming").size(), before);
    // Request 2 was never queued, yet its departure is still published, with the reason taken from
    // code 1.
    engine::incoming::on_gone(&shared(), 2, 1);
    EXPECT_EQ(of_type("gone").back(),
              (json{{"type", "gone"}, {"req", req(2)}, {"reason", "declined"}}));
    engine::incoming::on_gone(&shared(), 4, 4);
    EXPECT_EQ(of_type("gone").back()["reason"], "timeout");
    // With the head gone, the next lowest id, 5, takes its place and the remaining objects are
    // recounted to 3.
    EXPECT_EQ(head(), req(5));
    EXPECT_EQ(shared().inner.lock()->queue.size(), 3u);
    for (const auto& p : shared().inner.lock()->queue.items())
        EXPECT_EQ(p.request["queue_size"], 3);
}

TEST_F(IncomingRoad, ABlockedRequesterIsRefusedWithoutAnyEvent) {
    shared().inner.lock()->blocks.add(
        engine::blocked::block_of("dddd-eeee-ffff", {}, std::nullopt, "d", "2026-01-01T00:00:00Z"));
    EXPECT_EQ(arrive(3, 1, "dddd-eeee-ffff"), 0);
    EXPECT_TRUE(events("engine-incoming").empty());
    // The two callbacks use different codes: admit() refuses with -1 and asks with 0, while
    // on_incoming() refuses with 0.
    EXPECT_EQ(engine::incoming::admit(&shared(),
                                      [] {
                                          // Static, because the pointer is used after the lambda
                                          // has returned.
                                          static PeerInfo p = peer(1, "dddd-eeee-ffff");
                                          return &p;
                                      }()),
              -1);
}

TEST_F(IncomingRoad, AdmissionOnARegularHostAsks) {
    PeerInfo unticketed = peer(1);
    // A ticket length of 0 leaves the requester unidentified, which on a regular host means asking
    // rather than refusing.
    unticketed.auth_info_len = 0;
    PeerInfo password = peer(2);
    password.password_proven = 1;
    EXPECT_EQ(engine::incoming::admit(&shared(), &unticketed), 0);
    EXPECT_EQ(engine::incoming::admit(&shared(), &password), 0);
    // A missing host or peer is refused, since there is nothing to base a question on.
    EXPECT_EQ(engine::incoming::admit(nullptr, &password), -1);
    EXPECT_EQ(engine::incoming::admit(&shared(), nullptr), -1);
}

TEST_F(IncomingRoad, StoppingRetiresEveryRequestAfterClosingItsWindow) {
    engine::incoming::set_shell(shell);
    for (uint64_t id : {3, 1, 2}) arrive(id, static_cast<uint8_t>(id));
    // Taken after the arrivals, so the events from here on come from stopping the host.
    const size_t before = events("engine-incoming").size();
    engine::stop_host(engine);
    const auto all = app.events;
    std::vector<std::string> gone;
    for (size_t i = before; i < all.size(); ++i) {
        if (all[i].first == "engine-incoming") gone.push_back(all[i].second["req"]);
    }
    ASSERT_EQ(gone.size(), 3u);
    const auto closes = shell->calls("close_incoming_for");
    ASSERT_EQ(closes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(closes[i].value, gone[i]);
        // Each close must happen before the gone event of the same request. With 10 events
        // beforehand, the three closes must see 10, 11 and 12.
        EXPECT_EQ(closes[i].events_before, before + i);
    }
}

TEST_F(IncomingRoad, AnswersAndReportsNeedTheHead) {
    engine::incoming::set_shell(shell);
    arrive(3, 1);
    arrive(4, 2);
    // Request 3 has the lower id and is the head, so an answer to 4 is refused.
    EXPECT_EQ(engine::incoming::answer(engine, req(4), true, {"view"}, std::nullopt, std::nullopt,
                                       nullptr),
              "request-stale");
    EXPECT_EQ(engine::incoming::request_shown(engine, req(4), shell->revision()), "request-gone");
    // Even for the head, a report with a revision other than the shell's current one is turned
    // away.
    EXPECT_EQ(engine::incoming::request_shown(engine, req(3), "0"), "request-gone");
    // The engine itself never queued this request: the answer fails and records nothing.
    const auto failed =
        engine::incoming::answer(engine, req(3), true, {"view"}, true, std::nullopt, nullptr);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(shared().inner.lock()->answered.has_value());
    EXPECT_FALSE(shared().inner.lock()->remember.has_value());
    // Built while the host is running, because req() reads the run tag from its shared state.
    const std::string head = req(3);
    engine::stop_host(engine);
    EXPECT_EQ(
        engine::incoming::answer(engine, head, false, {}, std::nullopt, std::nullopt, nullptr),
        "host-unavailable");
}

TEST_F(IncomingRoad, TheSessionsEndDropsTheQueueSilently) {
    arrive(3, 1);
    const size_t before = events("engine-incoming").size();
    // A session of 0 is the end of one. The queue and the mirrored head are cleared without a gone
    // event, unlike stop_host(), which publishes one for each request.
    engine::host_session(&shared(), 0);
    EXPECT_TRUE(shared().inner.lock()->queue.empty());
    EXPECT_FALSE(shared().inner.lock()->head_req.has_value());
    EXPECT_EQ(events("engine-incoming").size(), before);
}

}  // namespace
