// The request queue against the engine's own queue on the simulated network: answers the engine
// refuses, deadlines, tickets at the edges of their window, the password lock, and what a session
// start does for a viewer found blocked or a session with the default rights.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/incoming/shown.h"
#include "engine/native/now.h"
#include "engine/native/service_keys.h"
#include "incoming_sim.h"

namespace {

using hstest::kMs;
using hstest::kS;
using nlohmann::json;

class IncomingSimTest : public apptest::IncomingSim {
  protected:
    // Dials and waits for the arrival; its request object (null when none came).
    json ask(zn_ep* v, const char* password = nullptr, const std::vector<uint8_t>& ticket = {}) {
        const size_t before = incoming("incoming").size();
        dial(v, password, ticket);
        if (!step_until([&] { return incoming("incoming").size() > before; })) return nullptr;
        return incoming("incoming").back()["request"];
    }
    json gone(const std::string& req, const std::string& reason) {
        return {{"type", "gone"}, {"req", req}, {"reason", reason}};
    }
    bool session_up() { return shared().inner.lock()->session.has_value(); }
};

TEST_F(IncomingSimTest, AnswersTheEngineRefusesNameItsReason) {
    launch();
    struct Case {
        const char* name;
        uint64_t jump_us;  // moved on with no turn of the engine's timers
        const char* error;
        const char* reason;
    };
    const Case cases[] = {
        {"past its deadline", 241 * kS, "request-expired", "timeout"},
        {"its viewer unheard for 4.5 s", 4500 * kMs, "request-cancelled", "cancelled"},
    };
    uint8_t n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json request = ask(viewer(n++));
        ASSERT_TRUE(request.is_object());
        const std::string req = request["req"];
        net.clock.advance_us(c.jump_us);
        const auto r = answer({{"req", req}, {"accept", true}, {"perms", {"view"}}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        ASSERT_FALSE(incoming("gone").empty());
        EXPECT_EQ(incoming("gone").back(), gone(req, c.reason));
        EXPECT_EQ(head(), "");
        EXPECT_FALSE(shared().inner.lock()->answered.has_value());
        EXPECT_FALSE(session_up());
    }
}

TEST_F(IncomingSimTest, UnansweredRequestsTimeOut) {
    launch();
    struct Case {
        const char* name;
        uint64_t shown_after_us;  // 0: never shown
        uint64_t lasts_us;        // from the arrival to its departure
    };
    const Case cases[] = {
        {"never shown", 0, 240 * kS},
        {"shown after 30 s", 30 * kS, 90 * kS},
    };
    uint8_t n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zn_ep* v = viewer(n++);
        zn_ep_set_wait_budget(v, 600);  // the viewer outwaits the host
        const json request = ask(v);
        ASSERT_TRUE(request.is_object());
        const std::string req = request["req"];
        const uint64_t arrived = net.now();
        if (c.shown_after_us != 0) {
            step_for(c.shown_after_us, 10 * kMs);
            EXPECT_EQ(engine::incoming::request_shown(engine, req, shell->revision()),
                      std::nullopt);
            const json shown = shared().inner.lock()->head_request.value_or(json());
            EXPECT_EQ(shown["deadline_at"], kWallStartMs + (net.now() + 60 * kS) / 1000);
            EXPECT_EQ(shown["awaiting_show"], false);
        }
        const size_t before = incoming("gone").size();
        ASSERT_TRUE(
            step_until([&] { return incoming("gone").size() > before; }, 300 * kS, 10 * kMs));
        EXPECT_EQ(incoming("gone").back(), gone(req, "timeout"));
        EXPECT_NEAR(static_cast<double>(net.now() - arrived), static_cast<double>(c.lasts_us),
                    100.0 * kMs);
        const auto closes = shell->calls("close_incoming_for");
        ASSERT_FALSE(closes.empty());
        EXPECT_EQ(closes.back().value, req);
        EXPECT_EQ(head(), "");
    }
}

TEST_F(IncomingSimTest, AnExpiredHeadReportedShownLeavesOnce) {
    launch();
    const json request = ask(viewer(2));
    ASSERT_TRUE(request.is_object());
    const std::string req = request["req"];
    net.clock.advance_us(241 * kS);  // no turn of the engine's timers since
    EXPECT_EQ(engine::incoming::request_shown(engine, req, shell->revision()), "request-gone");
    EXPECT_EQ(incoming("gone"), std::vector<json>{gone(req, "timeout")});
    EXPECT_EQ(head(), "");
    step_for(1 * kS);
    EXPECT_EQ(incoming("gone").size(), 1u);
}

TEST_F(IncomingSimTest, TicketsHoldTwoMinutesBeyondTheirWindow) {
    launch();
    const apptest::TicketSigner signer(3);
    *shared().keys.lock() = {signer.key()};
    const auto now = static_cast<uint32_t>(engine::unix_now());
    struct Case {
        const char* name;
        uint32_t not_before, not_after;
        bool named;
    };
    // Ten seconds off the edge, so that the real clock's progress during the test cannot matter.
    const Case cases[] = {
        {"starts in 110 s", now + 110, now + 600, true},
        {"starts in 130 s", now + 130, now + 600, false},
        {"ended 110 s ago", now - 600, now - 110, true},
        {"ended 130 s ago", now - 600, now - 130, false},
    };
    uint8_t n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zn_ep* v = viewer(n++);
        const json request = ask(v, nullptr, ticket(v, signer, "ann", c.not_before, c.not_after));
        ASSERT_TRUE(request.is_object());
        EXPECT_EQ(request["viewer_name"], c.named ? json("ann") : json(nullptr));
        EXPECT_EQ(request["account_age_days"], c.named ? json(30) : json(nullptr));
    }
}

TEST_F(IncomingSimTest, AKeyLockedByWrongPasswordsNeverReachesTheGuard) {
    launch("right");
    zn_ep* guesser = viewer(2, "guesser");
    for (int i = 0; i < 5; ++i) {
        dial(guesser, "wrong");
        step_for(500 * kMs);
    }
    ASSERT_TRUE(guarded.empty());
    dial(guesser, "right");
    step_for(2 * kS);
    EXPECT_TRUE(guarded.empty());
    EXPECT_EQ(ev(guesser).up, 0);
    EXPECT_TRUE(incoming("incoming").empty());
    EXPECT_FALSE(session_up());
    // Another key with the right password is asked about and comes in.
    zn_ep* other = viewer(3, "other");
    dial(other, "right");
    ASSERT_TRUE(step_until([&] { return session_up(); }));
    EXPECT_EQ(guarded.size(), 1u);
    EXPECT_EQ(chimes().load(), 0);
}

// A block of an account whose ticket could not be read when its request came: the user accepts
// the named request, and the session start finds the block before it remembers anything.
TEST_F(IncomingSimTest, AViewerFoundBlockedAtSessionStartLeavesNoTrace) {
    launch();
    shared().inner.lock()->blocks.add(engine::blocked::block_of(
        "ffff-ffff-ffff", {}, std::string("mallory"), "phone", "2026-01-01T00:00:00Z"));
    const apptest::TicketSigner signer(4);
    zn_ep* v = viewer(2, "mallory's laptop");
    const auto now = static_cast<uint32_t>(engine::unix_now());
    const json request = ask(v, nullptr, ticket(v, signer, "Mallory", now - 60, now + 600));
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(request["viewer_name"], nullptr);
    *shared().keys.lock() = {signer.key()};
    engine::ordered_publication(shared());
    ASSERT_FALSE(incoming("update").empty());
    EXPECT_EQ(incoming("update").back()["request"]["viewer_name"], "Mallory");

    const size_t posted = app.posted.size();
    const size_t hosts = events("engine-host").size();
    const std::string settings = apptest::read_file(folder + "/settings.json");
    const auto r = answer({{"req", request["req"]},
                           {"accept", true},
                           {"perms", {"view", "input", "clipboard"}},
                           {"remember", true}});
    // The session came up inside the answer and was ended there: the acceptance made none.
    EXPECT_FALSE(r);
    step_for(1 * kS);
    auto in = shared().inner.lock();
    EXPECT_FALSE(in->session.has_value());
    EXPECT_TRUE(in->known_viewers.empty());
    EXPECT_TRUE(in->pairs.entries().empty());
    EXPECT_EQ(apptest::read_file(folder + "/settings.json"), settings);
    EXPECT_EQ(app.posted.size(), posted) << "no prompt for the right to control";
    EXPECT_GT(events("engine-host").size(), hosts);
    EXPECT_TRUE(controls_of(v, "address").empty());
    EXPECT_TRUE(controls_of(v, "pair").empty());
}

// A session on the default rights gets input and the clipboard back, even after an admission
// that narrowed them natively; an answered session keeps the rights it was given.
TEST_F(IncomingSimTest, SessionRightsReachTheViewer) {
    launch("pw");
    struct Case {
        const char* name;
        const char* password;  // null: asks, and is accepted with perms
        std::vector<std::string> perms;
        std::vector<std::string> session;  // the session's rights
        const char* input;
        const char* clipboard;
    };
    const Case cases[] = {
        {"password after a narrowed admission",
         "pw",
         {},
         {"view", "input", "clipboard", "files"},
         "on",
         "on"},
        {"accepted for view and clipboard",
         nullptr,
         {"view", "clipboard"},
         {"view", "clipboard", "files"},
         "off",
         "on"},
    };
    uint8_t n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            zh* h = *shared().host.lock();
            zh_set_input(h, 0);
            zh_set_clipboard(h, 0);
        }
        zn_ep* v = viewer(n++);
        if (c.password) {
            dial(v, c.password);
        } else {
            const json request = ask(v);
            ASSERT_TRUE(request.is_object());
            ASSERT_TRUE(answer({{"req", request["req"]}, {"accept", true}, {"perms", c.perms}}));
        }
        ASSERT_TRUE(step_until([&] { return session_up(); }));
        step_for(100 * kMs);
        EXPECT_EQ(shared().inner.lock()->session->at("perms"), json(c.session));
        ASSERT_FALSE(controls_of(v, "input").empty());
        EXPECT_EQ(controls_of(v, "input").back(), c.input);
        EXPECT_EQ(controls_of(v, "clipboard").back(), c.clipboard);
        zn_ep_close(v);
        ASSERT_TRUE(step_until([&] { return !session_up(); }));
    }
}

// The engine raises the session before it sends the other requests away: the session is
// published first, then each other request leaves "busy", then the accepted one "answered".
TEST_F(IncomingSimTest, ASessionSendsTheOtherRequestsAway) {
    launch();
    const json first = ask(viewer(2));
    const json second = ask(viewer(3));
    ASSERT_TRUE(first.is_object() && second.is_object());
    ASSERT_TRUE(answer({{"req", first["req"]}, {"accept", true}, {"perms", {"view"}}}));
    EXPECT_EQ(incoming("gone"),
              (std::vector<json>{gone(second["req"], "busy"), gone(first["req"], "answered")}));
    const auto seen = app.recorded_events();
    size_t session_at = seen.size(), busy_at = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        const auto& [name, payload] = seen[i];
        if (name == "engine-host" && payload.contains("session"))
            session_at = std::min(session_at, i);
        if (name == "engine-incoming" && payload == gone(second["req"], "busy")) busy_at = i;
    }
    EXPECT_LT(session_at, busy_at);
    EXPECT_EQ(answer({{"req", second["req"]}, {"accept", false}, {"perms", json::array()}}).error(),
              "request-stale");

    // A viewer that comes during the session is turned away by the engine: nothing reaches the
    // application.
    const size_t events_before = app.event_count();
    const int chimes_before = chimes().load();
    zn_ep* late = viewer(4);
    dial(late);
    ASSERT_TRUE(step_until([&] { return !ev(late).last(7).empty(); }));
    EXPECT_EQ(incoming("incoming").size(), 2u);
    EXPECT_EQ(chimes().load(), chimes_before);
    const auto after = app.recorded_events();
    for (size_t i = events_before; i < after.size(); ++i) {
        EXPECT_NE(after[i].first, "engine-incoming") << after[i].second.dump();
    }
    EXPECT_EQ(head(), "");
}

}  // namespace
