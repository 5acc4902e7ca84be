// The admission guard's rules, the answer's rules and the answer command's arguments.
#include <gtest/gtest.h>

#include "engine/incoming/admission.h"
#include "engine/incoming/answer_args.h"
#include "engine/incoming/answer_rules.h"
#include "engine/incoming/arrival.h"
#include "incoming_peers.h"

namespace {

using namespace engine::incoming;
using engine::host_ticket::TicketCheck;
using nlohmann::json;

// Runs the pure rules behind an incoming request through tables of cases: first whether a peer is
// refused, asked about or admitted, then whether an answer took effect, what a declined peer's
// block holds, and how the command's JSON is read. No host is started. person() supplies the
// identity that who() places in the admission facts and that declined() passes through arrival(),
// so the block rules get a Pending built by the real builder. The callbacks given to decide() only
// record that they were called and return the row's value. Each table loop names its row with
// SCOPED_TRACE, so a failure points at the case.
TicketCheck person(bool agent = false) {
    return {TicketCheck::Kind::identified, "acct-1", 30, agent};
}

// Who asks: on the block list, with the password, identified (and an agent), on a help host.
AdmissionFacts who(bool blocked, bool password, std::optional<TicketCheck> identity,
                   bool assistance) {
    AdmissionFacts f;
    f.blocked = blocked;
    f.password = password;
    // An empty optional stands for a requester whose ticket identified nobody.
    f.identity = std::move(identity);
    f.assistance = assistance;
    return f;
}

TEST(Admission, DecidesByBlockHostKindPasswordIdentityAndGrant) {
    // The first flag becomes "input" in the resulting rights and the third becomes "files". "view"
    // has no flag of its own: the admitting rows expect it in front with either grant.
    const std::optional<GrantRights> input_only = GrantRights{true, false, false};
    const std::optional<GrantRights> files_only = GrantRights{false, false, true};
    const std::optional<GrantRights> none;
    struct Case {
        const char* name;
        AdmissionFacts facts;
        bool gate_allows;
        std::optional<GrantRights> grant;
        Admission want;
        std::vector<std::string> rights;
        // These say which callbacks decide() may call. The gate is consulted only on a help host
        // and the grant only on a regular one, and neither once an earlier rule has settled the
        // case.
        bool gate_asked, grant_asked;
    };
    // Each row leaves the later conditions favourable where it can, so the result must come from
    // the rule it names. The blocked row has an identity and an input grant and is still refused.
    // The password, a missing identity or an agent leads to ask on a regular host without looking
    // up the grant. On a help host a password or a missing identity is refused outright, and even
    // an allowed helper with a grant is only asked about, never admitted directly.
    const Case cases[] = {
        {"blocked despite a grant",
         who(true, false, person(), false),
         true,
         input_only,
         Admission::refuse,
         {},
         false,
         false},
        {"password on a regular host",
         who(false, true, person(), false),
         true,
         input_only,
         Admission::ask,
         {},
         false,
         false},
        {"unidentified",
         who(false, false, {}, false),
         true,
         input_only,
         Admission::ask,
         {},
         false,
         false},
        {"an identified agent",
         who(false, false, person(true), false),
         true,
         input_only,
         Admission::ask,
         {},
         false,
         false},
        {"no grant",
         who(false, false, person(), false),
         true,
         none,
         Admission::ask,
         {},
         false,
         true},
        {"grant with input",
         who(false, false, person(), false),
         true,
         input_only,
         Admission::admit,
         {"view", "input"},
         false,
         true},
        {"grant with files only",
         who(false, false, person(), false),
         true,
         files_only,
         Admission::admit,
         {"view", "files"},
         false,
         true},
        {"help host: the password",
         who(false, true, person(), true),
         true,
         none,
         Admission::refuse,
         {},
         false,
         false},
        {"help host: unidentified",
         who(false, false, {}, true),
         true,
         none,
         Admission::refuse,
         {},
         false,
         false},
        {"help host: the expected helper is asked",
         who(false, false, person(), true),
         true,
         input_only,
         Admission::ask,
         {},
         true,
         false},
        {"help host: an expired claim or another name",
         who(false, false, person(), true),
         false,
         input_only,
         Admission::refuse,
         {},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh flags for each row, so a callback called in one case cannot make a later one pass.
        bool gate_asked = false, grant_asked = false;
        const auto v = decide(
            c.facts,
            [&](const TicketCheck& who) {
                gate_asked = true;
                // The gate must be given the identity from the facts, not an empty or default one.
                EXPECT_EQ(who.name, "acct-1");
                return c.gate_allows;
            },
            [&] {
                grant_asked = true;
                return c.grant;
            });
        EXPECT_EQ(v.admission, c.want);
        // Rights are filled only in the two admitting rows; ask and refuse must leave the list
        // empty even when a grant exists.
        EXPECT_EQ(v.rights, c.rights);
        // Comparing both flags also catches a call that should not have happened, which the
        // verdict alone would hide.
        EXPECT_EQ(gate_asked, c.gate_asked);
        EXPECT_EQ(grant_asked, c.grant_asked);
    }
}

TEST(AnswerRules, NativeRightsOfANormalisedList) {
    using V = std::vector<std::string>;
    // An empty list and "view" alone give the same flags, because viewing has no native right to
    // switch on.
    EXPECT_EQ(native_rights(V{}), (NativeRights{false, false, false}));
    EXPECT_EQ(native_rights(V{"view"}), (NativeRights{false, false, false}));
    EXPECT_EQ(native_rights(V{"view", "input"}), (NativeRights{true, false, false}));
    // The order of the list does not matter: files before clipboard still sets the second and
    // third flags.
    EXPECT_EQ(native_rights(V{"view", "files", "clipboard"}), (NativeRights{false, true, true}));
    // Names are matched exactly. "Input" with a capital and "clipboard " with a trailing space are
    // skipped without an error, so only files is set.
    EXPECT_EQ(native_rights(V{"Input", "clipboard ", "files"}), (NativeRights{false, false, true}));
}

TEST(AnswerRules, OutcomeMustNameTheRequestAndItsAnswer) {
    struct Case {
        const char* name;
        // The values are the outcome, the request id it belongs to and the session id.
        AnswerResult outcome;
        uint32_t code;
        bool accept, ok;
    };
    // The loop asks about request 5. An accept needs code 0, outcome 0, id 5 and a session other
    // than 0, so {0, 5, 9} passes and {0, 5, 0} fails. A decline needs 1 in both places and passes
    // with session 0. An outcome for request 6 fails however good the rest looks.
    const Case cases[] = {
        {"accepted with a session", {0, 5, 9}, 0, true, true},
        {"accepted without a session", {0, 5, 0}, 0, true, false},
        {"declined", {1, 5, 0}, 1, false, true},
        {"decline answered as accept", {0, 5, 9}, 0, false, false},
        {"another request", {0, 6, 9}, 0, true, false},
        {"outcome disagrees with the code", {0, 5, 9}, 1, false, false},
        {"never answered", {0, 0, 0}, kNotAnswered, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answered(c.outcome, c.code, 5, c.accept), c.ok);
    }
    // Codes 3 to 7 have their own texts, and the others tried here fall back to "request-stale".
    // That includes 0, so a code that reads as success still yields an error text.
    const std::pair<uint32_t, const char*> errors[] = {
        {3, "request-not-head"}, {4, "request-expired"},   {5, "host-busy"},
        {6, "request-stale"},    {7, "request-cancelled"}, {0, "request-stale"},
        {2, "request-stale"},    {99, "request-stale"}};
    for (const auto& [code, text] : errors) EXPECT_EQ(answer_error(code), text) << code;
}

// Builds the Pending of a declined requester. The dereference relies on arrival() accepting the
// record, which it does for a non-zero id with time remaining. The seed 3 fills the viewer key,
// and the block test expects those bytes in hex.
Pending declined(std::string_view fingerprint, bool identified, uint32_t ticket_len) {
    auto who = incoming_test::peer(3, fingerprint, "Front desk");
    who.auth_info_len = ticket_len;
    ArrivalFacts f;
    f.run_tag = "t";
    if (identified) f.identity = person();
    return *arrival(incoming_test::record(1, 1, 60'000'000, who), f);
}

TEST(AnswerRules, DeclinedBlockNamesTheDeclinedRequester) {
    // The claimed category comes first, then whether a report was asked for.
    const BlockAnswer report{"bank", true};
    struct Case {
        const char* name;
        std::string_view fingerprint;
        bool identified;
        uint32_t ticket_len;
        BlockAnswer answer;
        bool blocks, reports;
    };
    // A block needs a fingerprint; a report needs a block, the request to report and a ticket to
    // send with it. The third row asks for a report but has a ticket length of 0, so it gives a
    // block alone.
    const Case cases[] = {
        {"ticketed and reported", "aaaa-bbbb-cccc", true, 40, report, true, true},
        {"not reported when not asked", "aaaa-bbbb-cccc", true, 40, {}, true, false},
        {"without a ticket: blocked, unreported", "aaaa-bbbb-cccc", false, 0, report, true, false},
        {"without a fingerprint: nothing to block", "", true, 40, report, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = declined_block(declined(c.fingerprint, c.identified, c.ticket_len),
                                        c.answer, "2026-01-02T03:04:05Z");
        // Has to be fatal, since the lines below dereference the result.
        ASSERT_EQ(got.has_value(), c.blocks);
        if (!got) continue;
        EXPECT_EQ(got->block.key, c.fingerprint);
        EXPECT_EQ(got->block.id, "b-" + std::string(c.fingerprint));
        std::string key_hex;
        // Each of the 32 key bytes is 0x03, so the expected text is "03" repeated 32 times, 64
        // characters.
        for (int i = 0; i < 32; ++i) key_hex += "03";
        EXPECT_EQ(got->block.viewer_pk, key_hex);
        EXPECT_EQ(got->block.device, "Front desk");
        EXPECT_EQ(got->block.account,
                  c.identified ? std::optional<std::string>("acct-1") : std::nullopt);
        // The block starts as unreported even in the row that also returns a report.
        EXPECT_FALSE(got->block.reported);
        EXPECT_EQ(got->block.since, "2026-01-02T03:04:05Z");
        ASSERT_EQ(got->report.has_value(), c.reports);
        if (c.reports) {
            // The report carries the ticket at its stated length, 40 bytes here, not the whole
            // fixed buffer.
            EXPECT_EQ(got->report->host_ticket.size(), c.ticket_len);
            EXPECT_EQ(got->report->claimed, "bank");
        }
    }
}

TEST(AnswerArgs, ReadsTheCommandsArguments) {
    // An unknown key is ignored, and a null "remember" counts as absent.
    const auto full = read_answer_args(json::parse(
        R"({"req":"q-a-1","accept":false,"perms":[],"remember":null,
            "block":{"report":true,"claimed":"police"},"other":1})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full.value().req, "q-a-1");
    EXPECT_FALSE(full.value().accept);
    // Tests that the optional is empty, which is different from holding false.
    EXPECT_FALSE(full.value().remember);
    ASSERT_TRUE(full.value().block);
    EXPECT_TRUE(full.value().block->report);
    EXPECT_EQ(full.value().block->claimed, "police");

    const auto plain =
        read_answer_args(json::parse(R"({"req":"r","accept":true,"perms":["view","x"],
                                         "remember":true,"block":null})"));
    ASSERT_TRUE(plain);
    // The reader checks only that perms are strings, so the unknown "x" passes through unchanged.
    EXPECT_EQ(plain.value().perms, (std::vector<std::string>{"view", "x"}));
    EXPECT_EQ(plain.value().remember, true);
    EXPECT_FALSE(plain.value().block);

    struct Case {
        const char* args;
        const char* error;
    };
    // Every row spoils one argument and expects the full message, which names that argument.
    // Missing keys, wrong types and bad values inside "block" are worded differently. Categories
    // are case-sensitive: "Bank" is rejected although "bank" is listed.
    const Case bad[] = {
        {R"({"accept":true,"perms":[]})",
         "invalid args `req` for command `engine_answer`: command engine_answer missing required "
         "key req"},
        {R"({"req":1,"accept":true,"perms":[]})",
         "invalid args `req` for command `engine_answer`: invalid type: number, expected a "
         "string"},
        {R"({"req":"r","accept":"yes","perms":[]})",
         "invalid args `accept` for command `engine_answer`: invalid type: string, expected a "
         "boolean"},
        {R"({"req":"r","accept":true})",
         "invalid args `perms` for command `engine_answer`: command engine_answer missing "
         "required key perms"},
        {R"({"req":"r","accept":true,"perms":["view",2]})",
         "invalid args `perms` for command `engine_answer`: invalid type: number, expected a "
         "string"},
        {R"({"req":"r","accept":true,"perms":[],"remember":1})",
         "invalid args `remember` for command `engine_answer`: invalid type: number, expected a "
         "boolean"},
        {R"({"req":"r","accept":false,"perms":[],"block":{"claimed":"bank"}})",
         "invalid args `block` for command `engine_answer`: missing field `report`"},
        {R"({"req":"r","accept":false,"perms":[],"block":{"report":true,"claimed":"Bank"}})",
         "invalid args `block` for command `engine_answer`: unknown variant `Bank`, expected one "
         "of `bank`, `government`, `police`, `operator`, `support`, `other`"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args);
        const auto got = read_answer_args(json::parse(c.args));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
}

}  // namespace
