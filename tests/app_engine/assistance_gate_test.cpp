// The remote-help gate: its transition table, the edges of expiry and revocation, and a wall
// clock before 1970 that must keep it shut.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/assistance/gate.h"

namespace {

using engine::assistance::Claim;
using engine::assistance::Gate;
using engine::assistance::Phase;

// Refusal begins at the expiry itself, so kGateNow, 100 below it, keeps time out of the picture: a
// call refused at kGateNow is refused for its phase or its contents.
constexpr uint64_t kGateExpiry = 2'000'000'000;
constexpr uint64_t kGateNow = kGateExpiry - 100;

// The key byte fills the whole viewer key. Two calls with the same byte give equal claims, and
// helper(9) differs from helper() in the key alone.
Claim helper(uint8_t key = 7) {
    Claim c{"claim-1", "helper@example.com", "acct-42", {}};
    c.viewer_key.fill(key);
    return c;
}

// Moves a fresh gate to the phase asked for, on the ordinary road.
void drive(Gate& gate, Phase to) {
    // The phases are walked in order and the walk stops at the one asked for. A failed ASSERT
    // leaves only this function, so the calling test would go on with a gate short of its phase.
    // ASSERT also needs the void return type.
    if (to == Phase::inviting) return;
    ASSERT_EQ(gate.set_claim(helper(), kGateNow), std::nullopt);
    if (to == Phase::claimed) return;
    // The two end phases branch off after the claim is recorded, so a gate driven here still knows
    // helper(). Ended is reached by stopped() alone, with no revoke() before it.
    if (to == Phase::ending) return gate.revoke();
    if (to == Phase::ended) return gate.stopped();
    ASSERT_EQ(gate.approve(helper(), kGateNow), std::nullopt);
    if (to == Phase::approved) return;
    ASSERT_TRUE(gate.activated(helper().viewer_key, "acct-42", kGateNow));
}

// The tests that loop over the phases see just what is listed here, so a new phase has to be added
// by hand.
const Phase kAll[] = {Phase::inviting, Phase::claimed, Phase::approved,
                      Phase::active,   Phase::ending,  Phase::ended};

TEST(AssistanceGate, SetClaimFromEveryPhase) {
    // In each row, same is the answer to a repeat of the recorded claim and other the answer to a
    // different one. A repeat is accepted without moving the gate, so an approved gate stays
    // approved and does not fall back to claimed.
    struct Case {
        Phase from;
        std::optional<std::string> same, other;
        Phase after_same;
    };
    const Case cases[] = {
        {Phase::inviting, std::nullopt, std::nullopt, Phase::claimed},
        {Phase::claimed, std::nullopt, "assistance-claimed", Phase::claimed},
        {Phase::approved, std::nullopt, "assistance-claimed", Phase::approved},
        {Phase::active, std::nullopt, "assistance-claimed", Phase::active},
        // Revoked: the fast refusal answers first.
        {Phase::ending, "assistance-expired", "assistance-expired", Phase::ending},
        {Phase::ended, "assistance-expired", "assistance-expired", Phase::ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(engine::assistance::phase_word(c.from)));
        Gate gate(kGateExpiry);
        drive(gate, c.from);
        Claim other = helper(9);
        other.claim_id = "claim-2";
        // The foreign claim goes first, so that the accepted repeat after it also shows that the
        // refusal left the recorded claim in place. The inviting row skips this step: there the
        // foreign claim would be the first to arrive and would take the gate itself.
        if (c.from != Phase::inviting) {
            EXPECT_EQ(gate.set_claim(other, kGateNow), c.other);
        }
        EXPECT_EQ(gate.set_claim(helper(), kGateNow), c.same);
        EXPECT_EQ(gate.phase(), c.after_same);
    }
}

TEST(AssistanceGate, AClaimDifferingInAnyFieldIsAnotherHelpers) {
    Gate gate(kGateExpiry);
    ASSERT_EQ(gate.set_claim(helper(), kGateNow), std::nullopt);
    // Each copy differs in one field. The last flips the lowest bit of the final key byte, turning
    // 7 into 6, so a comparison that stopped before byte 31 would miss it.
    std::vector<Claim> others(4, helper());
    others[0].claim_id = "claim-x";
    others[1].helper_email = "other@example.com";
    others[2].helper_account = "acct-43";
    others[3].viewer_key[31] ^= 1;
    for (const Claim& c : others) EXPECT_EQ(gate.set_claim(c, kGateNow), "assistance-claimed");
}

TEST(AssistanceGate, ClaimRefusedWhenExpiredEmptyOrClockBroken) {
    struct Case {
        const char* what;
        uint64_t now;
        Claim claim;
    };
    Claim no_id = helper(), no_email = helper(), no_account = helper();
    no_id.claim_id.clear();
    no_email.helper_email.clear();
    no_account.helper_account.clear();
    // The expiry is exclusive: a claim at exactly kGateExpiry is already late. The time is
    // unsigned, so a clock before 1970 arrives as 0. That is below the expiry and would pass a
    // plain "now < expiry" test, which is why it has a row of its own.
    const Case cases[] = {
        {"at the expiry", kGateExpiry, helper()},
        {"after the expiry", kGateExpiry + 1, helper()},
        {"clock before 1970", 0, helper()},
        {"empty claim id", kGateNow, no_id},
        {"empty e-mail", kGateNow, no_email},
        {"empty account", kGateNow, no_account},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh gate for each row ties the inviting phase checked below to this one refusal, and
        // shows that a refused claim is not recorded as taken.
        Gate gate(kGateExpiry);
        EXPECT_EQ(gate.set_claim(c.claim, c.now), "assistance-expired");
        EXPECT_EQ(gate.phase(), Phase::inviting);
    }
}

// Requests and activations match the ticket's account, not the e-mail shown to the user.
TEST(AssistanceGate, RequestsAndActivationOnlyForTheClaimedHelperInTheirPhase) {
    const auto key = helper().viewer_key;
    auto other_key = key;
    other_key[0] ^= 1;
    // The ok field says whether the request is good apart from the phase. The expected answer is
    // ok combined with the one phase in which that check may pass.
    struct Ask {
        const char* what;
        std::array<uint8_t, 32> key;
        std::string name;
        bool agent;
        uint64_t now;
        bool ok;
    };
    const Ask asks[] = {
        {"the helper", key, "acct-42", false, kGateNow, true},
        {"named by e-mail", key, "helper@example.com", false, kGateNow, false},
        {"another key", other_key, "acct-42", false, kGateNow, false},
        {"an agent", key, "acct-42", true, kGateNow, false},
        {"at the expiry", key, "acct-42", false, kGateExpiry, false},
        {"clock before 1970", key, "acct-42", false, 0, false},
    };
    // Six phases by six asks and two checks give 72 answers, of which two are true: the helper's
    // request while claimed, and the helper's activation while approved. The asks share one gate
    // per phase, so a check that moved the gate would spoil the rows after it.
    for (const Phase phase : kAll) {
        Gate gate(kGateExpiry);
        drive(gate, phase);
        for (const Ask& a : asks) {
            SCOPED_TRACE(std::string(engine::assistance::phase_word(phase)) + ", " + a.what);
            EXPECT_EQ(gate.request_allowed(a.key, a.name, a.agent, a.now),
                      a.ok && phase == Phase::claimed);
            EXPECT_EQ(gate.activation_allowed(a.key, a.name, a.agent, a.now),
                      a.ok && phase == Phase::approved);
        }
    }
}

TEST(AssistanceGate, ApproveOnlyTheRecordedClaimWhileClaimed) {
    for (const Phase phase : kAll) {
        SCOPED_TRACE(std::string(engine::assistance::phase_word(phase)));
        Gate gate(kGateExpiry);
        drive(gate, phase);
        // Unlike a repeated claim, a repeated approval is refused: in the approved phase the same
        // helper gets assistance-stale.
        const auto answer = gate.approve(helper(), kGateNow);
        // The written-out optional gives both arms of the conditional a common type, which nullopt
        // and a bare string literal lack.
        EXPECT_EQ(answer, phase == Phase::claimed ? std::nullopt
                                                  : std::optional<std::string>("assistance-stale"));
    }
    // A wrong account, the expiry and a zero clock are tried on one gate in turn. It must still be
    // claimed at the end, so a refused approval costs the recorded claim nothing.
    Gate gate(kGateExpiry);
    drive(gate, Phase::claimed);
    Claim other = helper();
    other.helper_account = "acct-43";
    EXPECT_EQ(gate.approve(other, kGateNow), "assistance-stale");
    EXPECT_EQ(gate.approve(helper(), kGateExpiry), "assistance-stale");
    EXPECT_EQ(gate.approve(helper(), 0), "assistance-stale");
    EXPECT_EQ(gate.phase(), Phase::claimed);
}

TEST(AssistanceGate, ActivatedMovesApprovedToActiveOnlyForTheHelper) {
    Gate gate(kGateExpiry);
    drive(gate, Phase::approved);
    // Four refusals, each with one thing wrong: the e-mail in place of the account, another key,
    // the expiry, a zero clock. The success that follows on the same gate shows that they did not
    // use up the approval.
    EXPECT_FALSE(gate.activated(helper().viewer_key, "helper@example.com", kGateNow));
    EXPECT_FALSE(gate.activated(helper(9).viewer_key, "acct-42", kGateNow));
    EXPECT_FALSE(gate.activated(helper().viewer_key, "acct-42", kGateExpiry));
    EXPECT_FALSE(gate.activated(helper().viewer_key, "acct-42", 0));
    EXPECT_EQ(gate.phase(), Phase::approved);
    EXPECT_TRUE(gate.activated(helper().viewer_key, "acct-42", kGateNow));
    EXPECT_EQ(gate.phase(), Phase::active);
    // Only once: active is not approved.
    EXPECT_FALSE(gate.activated(helper().viewer_key, "acct-42", kGateNow));
}

TEST(AssistanceGate, RevokeIsFinalAndStoppedEnds) {
    for (const Phase phase : kAll) {
        SCOPED_TRACE(std::string(engine::assistance::phase_word(phase)));
        Gate gate(kGateExpiry);
        drive(gate, phase);
        // A revoke leads to ending even from inviting, where no claim exists yet. The exception is
        // ended, which stays as it is.
        gate.revoke();
        EXPECT_TRUE(gate.revoked());
        EXPECT_EQ(gate.phase(), phase == Phase::ended ? Phase::ended : Phase::ending);
        EXPECT_FALSE(gate.request_allowed(helper().viewer_key, "acct-42", false, kGateNow));
        EXPECT_FALSE(gate.activated(helper().viewer_key, "acct-42", kGateNow));
        EXPECT_EQ(gate.approve(helper(), kGateNow), "assistance-stale");
        gate.stopped();
        EXPECT_EQ(gate.phase(), Phase::ended);
        // A late revoke must not pull an ended gate back to ending, or the end would seem to be
        // still under way.
        gate.revoke();
        EXPECT_EQ(gate.phase(), Phase::ended);
    }
}

// Checks on other threads race a revoke: once revoke returns, nothing is admitted.
TEST(AssistanceGate, RevokeAgainstChecksOnOtherThreads) {
    Gate gate(kGateExpiry);
    drive(gate, Phase::claimed);
    std::atomic<bool> revoked{false};
    std::atomic<int> admitted_after{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // The flag is read before the check. If it was already set, revoke had returned
                // before the check began, and an admission then is an error. Reading it afterwards
                // would also count admissions that rightly came before the revoke.
                const bool was = revoked.load();
                if (gate.request_allowed(helper().viewer_key, "acct-42", false, kGateNow) && was)
                    ++admitted_after;
                (void)gate.phase();
            }
        });
    }
    // The flag may be set only once revoke has returned. In the other order, a check admitted
    // between the two steps would be counted wrongly. Threads that start late run wholly after the
    // revoke, and the count must be zero for them too.
    gate.revoke();
    revoked.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted_after.load(), 0);
    EXPECT_EQ(gate.phase(), Phase::ending);
}

}  // namespace
