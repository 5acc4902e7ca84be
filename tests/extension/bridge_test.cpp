// The one client of the place protocol against a scripted socket: answers, error answers, lines
// that are no answer, stalls, cancellation, two lines in one read, the size cap and the socket
// path's limit.
#include <gtest/gtest.h>

#include <atomic>

#include "desk/place_client.h"
#include "scripted_place.h"
#include "support/temp_dir.h"

namespace {

using desk::place::Asked;
using nlohmann::json;

// Sends requests through ask_place to a ScriptedPlace on a real socket and checks three results
// together: the Asked value, the lines handed to the callback and the final JSON. ask() gathers
// these into one Outcome, so a table row can state what it expects of each. The scripted server
// has to be listening before ask() runs, except where the absence of a listener is the point. The
// last test feeds LineReader directly, without a socket, to pin down how it splits lines and
// enforces the size cap.
struct Outcome {
    Asked how;
    std::vector<std::string> lines;
    json reply;
};

// Blocks until ask_place returns. The reply stays a null JSON value unless ask_place fills it, and
// contains() on null is simply false.
Outcome ask(const std::string& socket, const std::string& request, desk::place::AskRules rules) {
    Outcome o;
    o.how = desk::place::ask_place(
        socket, request, [&](const std::string& l) { o.lines.push_back(l); }, rules, &o.reply);
    return o;
}

class PlaceBridge : public ::testing::Test {
  protected:
    std::string socket() { return dir_.sub("s"); }
    test_support::TempDir dir_;
};

TEST_F(PlaceBridge, AnswersAndWhatIsNoAnswer) {
    const std::string state = R"({"run":1,"gen":2,"copies":[]})";
    const std::string fetch = R"({"op":"fetch","c":1,"k":0,"to":"/x"})";
    // `lines` counts what reached the callback, the final line included: "fetch session" has one
    // progress line and one error line, so 2. A line that is no answer is not counted, which is
    // why the array line in a fetch leaves 1. An empty final_key skips the check of the reply.
    struct Case {
        const char* name;
        std::string request;
        exttest::Reply reply;
        Asked how;
        size_t lines;
        std::string final_key;
    };
    // One byte more than the cap and no line feed, so the client has to give up on size alone.
    const std::string big(desk::place::kMaxReply + 1, 'x');
    const Case cases[] = {
        {"state", R"({"op":"state"})", {{state + "\n"}}, Asked::answered, 1, "run"},
        {"list gone", R"({"op":"list","c":1})", {{"{\"error\":\"gone\"}\n"}}, Asked::answered, 1,
         "error"},
        {"fetch session", fetch, {{"{\"got\":1,\"total\":9}\n", "{\"error\":\"session\"}\n"}},
         Asked::answered, 2, "error"},
        {"fetch failed", fetch, {{"{\"error\":\"failed\"}\n"}}, Asked::answered, 1, "error"},
        {"fetch done", fetch, {{"{\"got\":9}\n{\"done\":1,\"mtime\":5}\n"}}, Asked::answered, 2,
         "done"},
        {"two lines in one read: the first answers", R"({"op":"state"})",
         {{state + "\n" + state + "\n"}}, Asked::answered, 1, "run"},
        {"an answer in chunks", R"({"op":"state"})",
         {{state.substr(0, 5), state.substr(5) + "\n"}}, Asked::answered, 1, "run"},
        {"an array line", R"({"op":"state"})", {{"[1,2]\n"}}, Asked::unanswered, 0, ""},
        {"not JSON", R"({"op":"state"})", {{"nope\n"}}, Asked::unanswered, 0, ""},
        {"closed unanswered", R"({"op":"state"})", {}, Asked::unanswered, 0, ""},
        {"closed after progress", fetch, {{"{\"got\":1}\n{\"got\":2}\n"}}, Asked::broke_off, 2,
         ""},
        {"an array line in a fetch", fetch, {{"{\"got\":1}\n[]\n"}}, Asked::broke_off, 1, ""},
        {"over 64 MiB without a line feed", R"({"op":"state"})", {{big}}, Asked::unanswered, 0,
         ""},
        {"a stall past the deadline", R"({"op":"state"})", {{}, true}, Asked::unanswered, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, destroyed at the end of the iteration before the next
        // case takes the same socket path.
        exttest::ScriptedPlace place(socket(), [&](const json&) { return c.reply; });
        ASSERT_TRUE(place.ok());
        desk::place::AskRules rules;
        // Only the stall waits for the deadline; the others answer at once, which on a starved
        // machine can still take longer than 100 ms.
        rules.deadline_ms = c.reply.stall ? 100 : 10'000;
        rules.wake_ms = 20;
        const auto o = ask(socket(), c.request, rules);
        EXPECT_EQ(o.how, c.how);
        EXPECT_EQ(o.lines.size(), c.lines);
        if (!c.final_key.empty()) {
            EXPECT_TRUE(o.reply.contains(c.final_key)) << o.reply.dump();
        }
    }
}

TEST_F(PlaceBridge, ACancelledFetchClosesItsConnection) {
    std::atomic<int> asked{0};
    exttest::ScriptedPlace place(socket(), [](const json&) {
        return exttest::Reply{{"{\"got\":1}\n"}, true};
    });
    ASSERT_TRUE(place.ok());
    desk::place::AskRules rules;
    rules.wake_ms = 20;
    // Calls one to three return false and the fourth returns true, hence the bound of 4 below. The
    // server stalls after its one progress line, so no final line can end the request first.
    rules.cancelled = [&] { return ++asked > 3; };
    const auto o = ask(socket(), R"({"op":"fetch","c":1,"i":1,"to":"/x"})", rules);
    EXPECT_EQ(o.how, Asked::cancelled);
    EXPECT_EQ(o.lines.size(), 1u) << "the progress line came first";
    EXPECT_GE(asked.load(), 4) << "asked at every wake";
}

TEST_F(PlaceBridge, NobodyThereAndPathsThatDoNotFit) {
    // No server has been started yet. A path that fits but has no listener gives no_place, while
    // one that is too long gives unreachable.
    EXPECT_EQ(ask(socket(), R"({"op":"state"})", {}).how, Asked::no_place);
    // sun_path holds 108 bytes with the closing zero.
    const std::string base = dir_.path();
    // 107 characters and the zero fill sun_path exactly; 108 characters would need 109 bytes.
    for (const size_t length : {107u, 108u}) {
        SCOPED_TRACE(length);
        ASSERT_LT(base.size() + 1, length);
        // The slash takes one character and the padding the rest: a base of 20 characters and a
        // length of 107 give 86 of them. The assertion above keeps this unsigned subtraction from
        // wrapping.
        const std::string path = base + "/" + std::string(length - base.size() - 1, 'p');
        ASSERT_EQ(path.size(), length);
        if (length == 107) {
            exttest::ScriptedPlace place(path, [](const json&) {
                return exttest::Reply{{"{\"run\":1}\n"}};
            });
            ASSERT_TRUE(place.ok());
            EXPECT_EQ(ask(path, R"({"op":"state"})", {}).how, Asked::answered);
        } else {
            EXPECT_EQ(ask(path, R"({"op":"state"})", {}).how, Asked::unreachable);
        }
    }
}

TEST(PlaceLineReader, LinesAcrossPiecesAndTheCap) {
    desk::place::LineReader r;
    ASSERT_TRUE(r.add("ab", 2));
    // Without a line feed there is no line yet. The "ab" stays buffered and is joined to the "c"
    // of the next piece.
    EXPECT_FALSE(r.next());
    ASSERT_TRUE(r.add("c\nd\n\ne", 6));
    EXPECT_EQ(r.next(), "abc");
    EXPECT_EQ(r.next(), "d");
    // An empty line is a value of its own, distinct from the missing value that means no complete
    // line is left.
    EXPECT_EQ(r.next(), "");
    EXPECT_FALSE(r.next());
    EXPECT_EQ(r.pending(), 1u);
    const std::string big(desk::place::kMaxReply, 'x');
    // The "e" is still pending, so kMaxReply more bytes come to the cap plus one. The pending
    // remainder counts towards the limit, not just the new piece.
    EXPECT_FALSE(r.add(big.data(), big.size())) << "one byte over the cap";
}

}  // namespace
