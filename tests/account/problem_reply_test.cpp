// The service's problem replies, byte fields and the reply objects the commands answer with.
#include <gtest/gtest.h>

#include "account/b64_field.h"
#include "account/problem.h"
#include "account/reply.h"

namespace {

using account::Failure;
using account::api::problem;
using account::api::read_problem;

// Comparing an optional with a plain value also fails when the optional is empty, so these lines
// check presence and value together.
TEST(Problem, ReadsKnownMembersAndIgnoresOthers) {
    const auto p = read_problem(R"({"type":"conflict","retry_after":30,"current_version":-3,"device":"d1","x":[1]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, "conflict");
    EXPECT_EQ(p->retry_after, 30u);
    EXPECT_EQ(p->current_version, -3);
    EXPECT_EQ(p->device, "d1");
    // A null member reads the same as an absent one and doesn't spoil the record.
    const auto nulls = read_problem(R"({"type":"t","retry_after":null,"current_version":null,"device":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->retry_after || nulls->current_version || nulls->device);
}

TEST(Problem, RefusesEverythingThatIsNotStrictlyAProblem) {
    // Numbers must be written as integers: 1.0 and 1e1 are whole in value but are refused for
    // their form. 9223372036854775808 is one more than a signed 64-bit integer holds. A repeated
    // name is refused even inside x, a member that is otherwise ignored.
    for (const char* body : {
             "", "not json", "[]", R"("type")", R"({})", R"({"type":1})",
             R"({"type":"a","type":"b"})",              // repeated member
             R"({"type":"a","x":{"y":1,"y":2}})",       // repeated inside a nested object
             R"({"type":"a","retry_after":-1})",
             R"({"type":"a","retry_after":1.0})",
             R"({"type":"a","retry_after":1e1})",
             R"({"type":"a","retry_after":"5"})",
             R"({"type":"a","current_version":2.5})",
             R"({"type":"a","current_version":9223372036854775808})",
             R"({"type":"a","device":7})",
             R"({"type":"a"} trailing)",
         }) {
        EXPECT_FALSE(read_problem(body)) << body;
    }
}

TEST(Problem, StatusAndBodyGiveTheFailure) {
    struct Case {
        long status;
        const char* body;
        const char* code;
    };
    // An unreadable body normally gives "network", but an empty one with 404 gives "unsupported".
    // When the body can be read, as in the second 404 case, its type becomes the code.
    for (const Case& c : {
             Case{503, R"({"type":"rate-limited"})", "network"},  // 5xx body is never read
             Case{500, "", "network"},
             Case{404, "", "unsupported"},
             Case{404, R"({"type":"not-found"})", "not-found"},
             Case{400, "", "network"},
             Case{400, R"({"type":"a","type":"a"})", "network"},
             Case{401, R"({"type":"unauthorized"})", "unauthorized"},
             Case{429, R"({"type":"rate-limited","retry_after":12})", "rate-limited"},
         }) {
        EXPECT_EQ(problem(c.status, c.body).code, c.code) << c.status << " " << c.body;
    }
    // The wait time has to survive the step from the body to the failure, not just the code.
    EXPECT_EQ(problem(429, R"({"type":"rate-limited","retry_after":12})").retry_after, 12u);
}

TEST(B64Field, CanonicalStandardBase64Only) {
    using account::api::read_b64;
    // Three digits carry 18 bits, of which two bytes use 16, so the last two must be zero. E is
    // 000100 and passes; F is 000101 and would be a second spelling of the same bytes. The hyphen
    // belongs to the URL-safe alphabet and is refused as well.
    EXPECT_EQ(read_b64("AAE="), (std::vector<uint8_t>{0, 1}));
    EXPECT_FALSE(read_b64("AAE"));
    EXPECT_FALSE(read_b64("AAF="));
    EXPECT_FALSE(read_b64("AA-="));
    EXPECT_FALSE(read_b64(nlohmann::json(5)));
    // The result is an optional within an optional: the outer one says whether the field was
    // readable, the inner one whether it was there. Null gives a set outer and an empty inner,
    // while "" gives a present value of zero bytes.
    const auto absent = account::api::read_b64_opt(nullptr);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    const auto empty = account::api::read_b64_opt("");
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->empty());
    EXPECT_FALSE(account::api::read_b64_opt("AAE"));
}

TEST(Reply, FailureMembersInAscendingOrder) {
    using account::reply::fail;
    using account::reply::text;
    EXPECT_EQ(text(fail(Failure("network"))), R"({"error":"network","ok":false})");
    // The reply renames two members: retry_after becomes retryAfterS and current_version becomes
    // version.
    Failure full = problem(409, R"({"type":"conflict","retry_after":30,"current_version":7,"device":"dv"})");
    EXPECT_EQ(text(fail(full)), R"({"device":"dv","error":"conflict","ok":false,"retryAfterS":30,"version":7})");
    Failure negative("stale");
    // A negative version is written out like any other, while the unset members stay out of the
    // text.
    negative.version = -2;
    EXPECT_EQ(text(fail(negative)), R"({"error":"stale","ok":false,"version":-2})");
}

TEST(Reply, SuccessKeepsObjectMembersOnly) {
    using account::Result;
    using account::reply::reply;
    using account::reply::text;
    using J = nlohmann::json;
    EXPECT_EQ(text(account::reply::done()), R"({"ok":true})");
    EXPECT_EQ(text(reply(Result<J, Failure>(J::array({1, 2})))), R"({"ok":true})");
    EXPECT_EQ(text(reply(Result<J, Failure>(J("text")))), R"({"ok":true})");
    // The value's own "ok" is overwritten, so a payload can't turn a success into a failure.
    EXPECT_EQ(text(reply(Result<J, Failure>(J{{"zeta", 1}, {"ok", false}, {"alpha", "a"}}))),
              R"({"alpha":"a","ok":true,"zeta":1})");
    EXPECT_EQ(text(reply(Result<J, Failure>(Failure("busy")))), R"({"error":"busy","ok":false})");
}

}  // namespace
