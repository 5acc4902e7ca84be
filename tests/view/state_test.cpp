/*
 * Checks state::step, which turns an engine code and its text into what the UI is shown, or into
 * an order to retry or end. The step reads a StepMemory but leaves it alone: the caller records
 * that it connected, that a password was given and how many pair retries were made, and the tests
 * play that part. Codes 7 and 8 are told apart by their Russian text. The last test therefore runs
 * the engine's own text constants through the step, so that a changed wording shows up here.
 */
#include "view/state.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "rv_texts.h"
#include "status_texts.h"

namespace {

using Kind = state::Step::Kind;
using nlohmann::json;

// The path is present as null, not left out, so the comparisons below cover that key as well.
json failed(const char* reason) { return {{"state", "failed"}, {"path", nullptr}, {"detail", {{"reason", reason}}}}; }

// The engine's own format strings, filled as the engine fills them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class... A>
std::string format(const char* fmt, A... a) {
    // snprintf cuts a longer text at 255 bytes and still ends it with a zero.
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a...);
    return buf;
}
#pragma GCC diagnostic pop

TEST(State, ProgressByCode) {
    const state::StepMemory fresh;
    EXPECT_EQ(state::step(fresh, 3, "", "v1").progress, json({{"state", "resolving"}, {"path", nullptr}}));
    EXPECT_EQ(state::step(fresh, 4, "", "v1").progress,
              json({{"state", "punching"}, {"path", nullptr}, {"detail", {{"deadline_ms", 1200}}}}));
    // The check code is taken out of the text itself, so it has to survive the surrounding words
    // and the ellipsis.
    const auto waiting = state::step(fresh, 5, "ожидание… код сверки 042 917", "v1");
    EXPECT_EQ(waiting.kind, Kind::Show);
    EXPECT_EQ(waiting.progress,
              json({{"state", "awaiting_host"}, {"path", nullptr}, {"detail", {{"sas", "042 917"}, {"timeout_s", 60}}}}));
    for (uint32_t code : {0u, 1u, 2u, 10u, 11u, 12u, 99u}) EXPECT_EQ(state::step(fresh, code, "x", "v1").kind, Kind::Nothing);
}

TEST(State, ConnectedOnceThenEndedByEightOrNine) {
    state::StepMemory m;
    const auto relay = state::step(m, 6, "через реле 1.2.3.4:5", "view-7");
    EXPECT_EQ(relay.kind, Kind::Connected);
    EXPECT_TRUE(relay.relay);
    EXPECT_EQ(relay.progress, json({{"state", "connected"}, {"path", "relay"}, {"detail", {{"session_id", "view-7"}}}}));
    // Still judged as a first connect, because the step did not set m.connected and the test has
    // not done so yet.
    const auto direct = state::step(m, 6, "напрямую 1.2.3.4:5", "view-7");
    EXPECT_FALSE(direct.relay);
    EXPECT_EQ(direct.progress["path"], "direct");
    EXPECT_EQ(state::step(m, 9, "сеанс завершён", "view-7").kind, Kind::Nothing);  // never connected

    // From here on the caller has noted the connect: a repeated code 6 is swallowed, and codes 8
    // and 9 end the session whatever their text, even an offline one that would otherwise be a
    // failure.
    m.connected = true;
    EXPECT_EQ(state::step(m, 6, "через реле", "view-7").kind, Kind::Nothing);  // a second code 6
    EXPECT_EQ(state::step(m, 8, "удалённое место не в сети", "view-7").kind, Kind::Ended);
    EXPECT_EQ(state::step(m, 9, "", "view-7").kind, Kind::Ended);
}

TEST(State, RefusalsAndThePassword) {
    state::StepMemory m;
    EXPECT_EQ(state::step(m, 7, "неверный пароль", "v").progress["detail"], json({{"auth", "required"}}));
    // The same refusal text now means something else: without a password it asks for one, with one
    // it says that it was wrong.
    m.password_given = true;
    const auto wrong = state::step(m, 7, "неверный пароль", "v");
    EXPECT_EQ(wrong.progress, json({{"state", "auth"}, {"path", nullptr}, {"detail", {{"auth", "wrong"}}}}));
    EXPECT_EQ(state::step(m, 7, "удалённое место занято", "v").progress, failed("busy"));
    // Spelled with е where the busy text above has ё, and still recognised.
    EXPECT_EQ(state::step(m, 7, "удаленное место не пускает ИИ-агентов", "v").progress, failed("agent_disabled"));
    // An unknown refusal falls back to the general reason, so new engine wording still ends in a
    // failure the UI can show.
    EXPECT_EQ(state::step(m, 7, "что-то новое", "v").progress, failed("rejected"));
}

TEST(State, PairDialRetriesTwiceThenGivesUp) {
    state::StepMemory m;
    m.by_pair = true;
    const char* other = "по этому адресу другой компьютер";
    for (uint8_t n = 1; n <= 2; ++n) {
        const auto s = state::step(m, 8, other, "v");
        ASSERT_EQ(s.kind, Kind::RetryPair);
        EXPECT_EQ(s.retry, n);
        // The step only proposes the retry number. Without storing it, the next call would propose
        // 1 again and the dial would never give up.
        m.pair_retries = s.retry;
    }
    EXPECT_EQ(state::step(m, 8, other, "v").progress, failed("pair_gone"));
    EXPECT_EQ(state::step(m, 8, "такого адреса нет", "v").progress, failed("pair_gone"));
    // Without a pair the same two texts are plain failures: another computer at the address reads
    // as a time-out, and an unknown address as not found.
    m.by_pair = false;
    EXPECT_EQ(state::step(m, 8, other, "v").progress, failed("timeout"));
    EXPECT_EQ(state::step(m, 8, "такого адреса нет", "v").progress, failed("not_found"));
}

TEST(State, SasOf) {
    // In the second case the early 1 is left out, and the pieces 12, 3 and 456 are joined and
    // regrouped as two threes, 123 456. Four digits come back as they stood, without regrouping.
    const std::pair<const char*, const char*> cases[] = {
        {"код сверки 042 917", "042 917"},
        {"сверки 1 сверки  12\t3  456 ", "123 456"},
        {"без кода", ""},
        {"12 34", "12 34"},
        {"сверки", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(state::sas_of(text), want) << text;
}

// Every text the engine reports for codes 5 to 8, as it formats them, and what the UI is shown.
TEST(State, EveryEngineTextOfCodesFiveToEight) {
    // What detail is compared with depends on the code: the check code for 5, the path for 6, and
    // the failure reason or password state for 7 and 8. In a retry row it is the retry number.
    // Where a text appears with by_pair both off and on, only the unknown address and the other
    // key change their outcome.
    struct Case { uint32_t code; std::string text; bool by_pair; const char* state; const char* detail; };
    const Case cases[] = {
        {5, format(zn::kWaitingForHost, "042 917"), false, "awaiting_host", "042 917"},
        {6, format("%s %s", zn::kRouteDirect, "10.0.0.2:40000"), false, "connected", "direct"},
        {6, format("%s %s", zn::kRouteRelay, "10.0.0.3:21701"), false, "connected", "relay"},
        {6, format(zn::kTextRelayCloser, 12.0, 40.0), false, "connected", "relay"},
        {7, zn::kRefusedWrongPassword, false, "auth", "required"},
        {7, zn::kRefusedDeclined, false, "failed", "rejected"},
        {7, zn::kRefusedPasswordLocked, false, "failed", "locked"},
        {7, format("%s%s", zn::kRefusedPasswordLocked, zn::kRefusedWaitSuffix), false, "failed", "locked"},
        {7, zn::kRefusedBusy, false, "failed", "busy"},
        {7, zn::kRefusedNotConfirmed, false, "failed", "timeout"},
        {7, zn::kRefusedPasswordOnly, false, "auth", "required"},
        {7, zn::kRefusedNoAgents, false, "failed", "agent_disabled"},
        {7, zn::kRefused, false, "failed", "rejected"},
        {7, format(zn::kRefusedTooManyPasswords, 30u), false, "failed", "rejected"},
        {7, zn::kRefusedBusySession, false, "failed", "busy"},
        {7, format(zn::kRefusedCode, 9u), false, "failed", "rejected"},
        {8, zn::kHsBadVersion, false, "failed", "timeout"},
        {8, zn::kHsKeyNotAnnounced, false, "failed", "host_key_changed"},
        {8, zn::kHsKeyChanged, false, "failed", "host_key_changed"},
        {8, zn::kHsSuspiciousCosts, false, "failed", "timeout"},
        {8, zn::kHsNeedPassword, false, "failed", "timeout"},
        {8, zn::kHsNoMemory, false, "failed", "timeout"},
        {8, zn::kHsFailed, false, "failed", "timeout"},
        {8, zn::kHsNoPath, false, "failed", "timeout"},
        {8, zn::kHsNoAnswer, false, "failed", "timeout"},
        {8, zn::kHsNotConfirmed, false, "failed", "timeout"},
        {8, zn::kSessionEnded, false, "failed", "timeout"},
        {8, zn::kPeerClosed, false, "failed", "timeout"},
        {8, zn::kLinkLost, false, "failed", "timeout"},
        {8, zn::kIdleEnded, false, "failed", "timeout"},
        {8, zn::rv::kTextOffline, false, "failed", "offline"},
        {8, zn::rv::kTextOffline, true, "failed", "offline"},
        {8, zn::rv::kTextUnknown, false, "failed", "not_found"},
        {8, zn::rv::kTextUnknown, true, "failed", "pair_gone"},
        {8, zn::rv::kTextTooMany, false, "failed", "timeout"},
        {8, zn::rv::kTextNoTicket, false, "failed", "service"},
        {8, zn::rv::kTextNoTicket, true, "failed", "service"},
        {8, zn::rv::kTextOtherKey, false, "failed", "timeout"},
        {8, zn::rv::kTextOtherKey, true, "retry", "1"},
        {8, zn::rv::kTextNoService, false, "failed", "timeout"},
        {8, zn::rv::kTextKeyChanged, false, "failed", "host_key_changed"},
        {8, zn::rv::kTextKeyChanged, true, "failed", "host_key_changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new memory for each row, so no row sees a connect, a password or a retry from an
        // earlier one.
        state::StepMemory m;
        m.by_pair = c.by_pair;
        const auto s = state::step(m, c.code, c.text, "v");
        // "retry" is a marker of this table and not a UI state, so the row is settled here, before
        // any progress is read.
        if (std::string(c.state) == "retry") {
            ASSERT_EQ(s.kind, Kind::RetryPair);
            EXPECT_EQ(std::to_string(s.retry), c.detail);
            continue;
        }
        ASSERT_TRUE(s.kind == Kind::Show || s.kind == Kind::Connected);
        EXPECT_EQ(s.progress["state"], c.state);
        // s is const, so operator[] does not add a missing key; it relies on the detail that codes
        // 5 to 8 carry when shown.
        const json& d = s.progress["detail"];
        const std::string got = c.code == 5   ? d["sas"].get<std::string>()
                                : c.code == 6 ? s.progress["path"].get<std::string>()
                                : d.contains("reason") ? d["reason"].get<std::string>()
                                                       : d["auth"].get<std::string>();
        EXPECT_EQ(got, c.detail);
    }
}

}  // namespace
