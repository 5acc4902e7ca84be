// Typing in its frame on virtual time: the way the text goes over, the paste through the remote
// clipboard and the user's clipboard put back, the US keys, the refusal next to someone else's
// text, and the field read back.
#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "mcp/act/bodies.h"
#include "mcp/engine/agent_engine.h"
#include "mcp/tools/result.h"
#include "runner_fixture.h"
#include "steps.h"
#include "thumbs.h"

namespace runner_test {
namespace {

using mcp::act::AgentError;
using mcp::act::Done;
using mcp::act::Step;
using mcp::tools::Action;
using mcp::tools::Kind;
using mcp::tools::TypeMethod;
using nlohmann::json;
using Events = std::vector<std::string>;

// What the settle adds is checked elsewhere.
std::string typed_said(Step s) {
    // Works on its own copy of the step. Erasing a key that is not there does nothing, so answers
    // without a settle pass through unchanged, as do errors.
    if (auto* d = std::get_if<Done>(&s))
        for (const char* key : {"changed", "settled_ms", "region", "still_changing"})
            d->object.erase(key);
    return said(s);
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Left empty, `method` lets the runner choose the way over, and `append` does not allow typing
// next to text that is already in the field.
Action type(std::string text, std::optional<TypeMethod> method = std::nullopt,
            std::optional<bool> append = std::nullopt) {
    return {Kind::Type, Action::Type{std::move(text), method, std::nullopt, append, std::nullopt,
                                     std::nullopt}};
}

// The modifier goes down first and comes up last. Order matters in these lists, as they are
// compared with the engine's events entry by entry.
const Events kCtrlV{"key 224 down", "key 25 down", "key 25 up", "key 224 up"};
const Events kReturn{"key 40 down", "key 40 up"};

Events operator+(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Plays the host for typing: a hook answers the questions about the focused field, and the word
// set by lands() tells whether a text reached the remote clipboard. The engine's log then shows
// what was sent.
class Typing : public RunnerFixture {
  protected:
    // Field reports the host answers its questions with, in order ("" : no focused element).
    std::deque<std::string> fields;

    void SetUp() override {
        engine.show(1, flat(16, 9, 100));
        live.front.put(mcp::act::Front{"gedit", "notes"});
        // A test that needs a hook of its own must copy this one and call it first, or the field
        // questions go unanswered. With `fields` empty it stays silent, like a host that does not
        // report fields.
        each = [this](Duration) {
            for (const auto& c : controls()) {
                if (!c.starts_with("control v1 field? ") || fields.empty()) continue;
                const std::string id = c.substr(18);
                // controls() does not drain the log, so an old question turns up again at each
                // step. Remembering its id keeps one question from using up several reports.
                if (answered.contains(id)) continue;
                answered.insert(id);
                live.field_said(id + "\t" + fields.front(), true);
                // The last report stays and answers all later questions, so a row needs to list
                // only the reports that differ.
                if (fields.size() > 1) fields.pop_front();
            }
        };
    }
    Step run(const Action& a) {
        return drive(mcp::act::frame(runner, a, 0, false, mcp::act::bodies())).first;
    }
    // The host's clipboard takes the text.
    void lands(const std::string& body) { engine.clip_words = {mcp::engine::text_word(body)}; }
    // Reads the log without emptying it, so a test has to call take_calls() before the run it
    // wants to look at.
    std::vector<std::string> clip_texts() {
        std::vector<std::string> out;
        for (auto& c : engine.calls())
            if (c.starts_with("clip_text v1 ")) out.push_back(c.substr(13));
        return out;
    }

  private:
    std::set<std::string> answered;
};

TEST_F(Typing, TheWayTheTextGoesOver) {
    // Long enough for the runner to choose the clipboard by itself. With the clipboard off, the
    // same text goes over as 2001 single characters.
    const std::string long_text(2001, 'a');
    struct Row {
        std::string name;
        Action action;
        bool clipboard_on;
        std::string want;  // the start of the answer
        Events events;
        std::vector<std::string> clipped;
    };
    // No field reports are set, hence "checked":false throughout. Trailing line ends are not
    // pasted but pressed as Return, with CR LF counting as one: "word\r\n\n" pastes "word" and
    // gives two Returns. A lone LF leaves nothing to paste, so the clipboard is not touched,
    // though the method is still called paste.
    const std::vector<Row> rows{
        {"long, clipboard on",
         type(long_text),
         true,
         R"({"checked":false,"method":"paste")",
         kCtrlV,
         {long_text}},
        {"long, clipboard off",
         type(long_text),
         false,
         R"({"checked":false,"method":"unicode",)",
         Events(2001, "char 97"),
         {}},
        {"paste, trailing CR LF LF",
         type("word\r\n\n", TypeMethod::Paste),
         true,
         R"({"checked":false,"method":"paste")",
         kCtrlV + kReturn + kReturn,
         {"word"}},
        {"paste, a lone LF",
         type("\n", TypeMethod::Paste),
         true,
         R"({"checked":false,"method":"paste")",
         kReturn,
         {}},
        {"paste, clipboard off",
         type("ab", TypeMethod::Paste),
         false,
         R"({"checked":false,"method":"unicode","note":"the remote clipboard is off in this session: typed instead")",
         {"char 97", "char 98"},
         {}},
        {"keys, an accented letter",
         type("héllo", TypeMethod::Keys),
         true,
         "bad_request: 'é' cannot be typed as keys (ASCII only); use method unicode or paste",
         {},
         {}},
    };
    for (const Row& row : rows) {
        state.clipboard_on = row.clipboard_on;
        // The fake clipboard must confirm the very text that will be sent, without its line ends.
        // Any other word would look like a failed paste and lead to typing.
        lands(row.clipped.empty() ? "" : row.clipped.front());
        engine.take_calls();
        engine.take_events();
        const std::string got = typed_said(run(row.action));
        EXPECT_TRUE(got.starts_with(row.want)) << row.name << ": " << got;
        EXPECT_EQ(engine.take_events(), row.events) << row.name;
        EXPECT_EQ(clip_texts(), row.clipped) << row.name;
    }
}

TEST_F(Typing, ThePasteChordOfEachHost) {
    struct Row {
        bool mac, linux;
        std::string app;
        Events chord;
    };
    // The chord depends on the system and on the application in front: key 227 takes the place of
    // 224 on a Mac, and a Linux terminal needs key 225 held as well. With both flags off the plain
    // chord is sent.
    const std::vector<Row> rows{
        {true,
         false,
         "com.apple.TextEdit",
         {"key 227 down", "key 25 down", "key 25 up", "key 227 up"}},
        {false,
         true,
         "xfce4-terminal",
         {"key 224 down", "key 225 down", "key 25 down", "key 25 up", "key 225 up", "key 224 up"}},
        {false, true, "gedit", kCtrlV},
        {false, false, "notepad.exe", kCtrlV},
    };
    for (const Row& row : rows) {
        state.mac = row.mac;
        state.linux = row.linux;
        live.front.put(mcp::act::Front{row.app, "t"});
        lands("x");
        engine.take_events();
        const std::string got = typed_said(run(type("x", TypeMethod::Paste)));
        EXPECT_TRUE(got.starts_with(R"({"checked":false,"method":"paste")")) << row.app << got;
        EXPECT_EQ(engine.take_events(), row.chord) << row.app;
    }
}

TEST_F(Typing, ThePasteGivesTheUsersClipboardBack) {
    // What the user had copied before the agent came. Both halves of the test must end with this
    // text back on the clipboard.
    engine.clip_record = mcp::engine::ClipRecord{"user words", 4, 0, true, 1};
    // Landed: the frame puts the user's text back once the screen took the input.
    lands("agent words");
    engine.take_calls();
    EXPECT_TRUE(
        typed_said(run(type("agent words", TypeMethod::Paste))).find(R"("method":"paste")") !=
        std::string::npos);
    // The order is the point: the user's words may follow only after the paste was taken in, or
    // the application would fetch them in place of the agent's.
    EXPECT_EQ(clip_texts(), (std::vector<std::string>{"agent words", "user words"}));
    EXPECT_EQ(engine.take_events(), kCtrlV);

    // Never landed: put back at once, then typed, with the note.
    engine.clip_words = {"text 00000000 failed"};
    engine.take_calls();
    const std::string got = typed_said(run(type("ag", TypeMethod::Paste)));
    EXPECT_TRUE(
        got.find(
            R"("method":"unicode","note":"the text did not get into the remote clipboard: typed instead")") !=
        std::string::npos)
        << got;
    // The user's words go back although nothing was pasted. The events that follow are single
    // characters, with no paste chord among them.
    EXPECT_EQ(clip_texts(), (std::vector<std::string>{"ag", "user words"}));
    EXPECT_EQ(engine.take_events(), (Events{"char 97", "char 103"}));
}

// The app fetches a pasted text from the clipboard some time after the chord: the Returns wait
// until the text showed, else one could enter the line without it.
TEST_F(Typing, TheReturnsAfterAPasteWaitForThePastedText) {
    // A copy, taken before `each` is replaced below. Calling `each` itself from the new hook would
    // recurse without end.
    const auto answer_fields = each;
    std::optional<Duration> chord, shown, first_return;
    each = [&](Duration d) {
        answer_fields(d);
        size_t keys = 0;
        for (const auto& c : engine.calls())
            if (c.starts_with("input v1 3 ")) ++keys;
        // The chord is four key events, so the fourth marks it as complete and the fifth is the
        // press of Return. The log is emptied before the run and not during it, so the count is a
        // running total.
        if (keys >= 4 && !chord) chord = d;
        // The application shows the pasted text 120 ms after the chord, as one change of the whole
        // screen from level 100 to 20.
        if (chord && !shown && d - *chord >= 120ms) {
            engine.show(2, flat(16, 9, 20));
            shown = d;
        }
        if (keys >= 5 && !first_return) first_return = d;
    };
    lands("word");
    engine.take_calls();
    engine.take_events();
    EXPECT_TRUE(typed_said(run(type("word\n", TypeMethod::Paste))).find(R"("method":"paste")") !=
                std::string::npos);
    EXPECT_EQ(engine.take_events(), kCtrlV + kReturn);
    // Both moments must have occurred before they are read: a Return that was never sent would
    // otherwise be an empty optional.
    ASSERT_TRUE(shown && first_return);
    EXPECT_GE(*first_return, *shown);
}

TEST_F(Typing, KeysOnAnUnknownLayoutAskForUsKeysOutright) {
    // The name of the US layout depends on the host: "us" on Linux and the long keylayout name
    // otherwise. The logs are emptied for each round, so the second cannot pass on the calls of
    // the first.
    for (const bool linux : {true, false}) {
        state.linux = linux;
        live.layout.put(std::nullopt);
        engine.take_calls();
        engine.take_events();
        EXPECT_TRUE(typed_said(run(type("a", TypeMethod::Keys))).find(R"("method":"keys")") !=
                    std::string::npos);
        EXPECT_TRUE(has(controls(), linux ? "control v1 layout en us"
                                          : "control v1 layout en com.apple.keylayout.US"));
        EXPECT_TRUE(has(engine.calls(), "resend_layout v1"));
        // The key goes out although no answer about the layout ever comes: with no record to
        // compare against, the request is sent and the typing proceeds.
        EXPECT_EQ(engine.take_events(), (Events{"key 4 down", "key 4 up"}));
    }
}

TEST_F(Typing, KeysSwitchToUsFirstAndRememberTheLayoutToPutBack) {
    const auto answer_fields = each;
    std::string answer;  // the host's layout after a switch request
    each = [&](Duration d) {
        answer_fields(d);
        const auto c = controls();
        // Answers a single switch request and then clears `answer`, so the host speaks once. The
        // number at the end of the request is sent back with the layout, which marks it as the
        // reply to that request.
        if (answer.empty() || c.empty() || !c.back().starts_with("control v1 layout-set ")) return;
        live.layout_said(answer + " " + c.back().substr(c.back().rfind(' ') + 1), true);
        answer.clear();
    };
    // The current layout comes first, then those installed. English is among them, so the switch
    // is possible, and "ru" is what has to be put back later.
    live.layout_said("ru en,ru", false);
    answer = "en en,ru";
    EXPECT_NE(typed_said(run(type("Hi", TypeMethod::Keys))).find(R"("method":"keys")"),
              std::string::npos);
    EXPECT_EQ(state.layout_before, "ru");
    // The capital H is key 11 inside a press of key 225; the i needs no modifier, so 225 is up
    // again before it.
    EXPECT_EQ(engine.take_events(), (Events{"key 225 down", "key 11 down", "key 11 up",
                                            "key 225 up", "key 12 down", "key 12 up"}));

    // No US layout there: refused before any key.
    state.layout_before.reset();
    live.layout_said("ru de,ru", false);
    EXPECT_TRUE(typed_said(run(type("hi", TypeMethod::Keys))).starts_with("layout_unavailable: "));
    EXPECT_TRUE(engine.take_events().empty());
    EXPECT_FALSE(state.layout_before);
}

// The batch before put "ru" back; until the host answers that, the record still says "en", and
// keys typed on that word would go through the Russian layout.
TEST_F(Typing, KeysWaitForTheLastBatchsLayoutToComeBack) {
    const auto answer_fields = each;
    const auto layout_sets = [this] {
        std::vector<std::string> out;
        for (const auto& c : controls())
            if (c.starts_with("control v1 layout-set ")) out.push_back(c.substr(22));
        return out;
    };
    bool restored = false;
    each = [&](Duration d) {
        answer_fields(d);
        const auto sets = layout_sets();
        if (sets.empty()) return;
        const std::string& last = sets.back();
        const std::string id = last.substr(last.rfind(' ') + 1);
        // The host takes 100 ms to put "ru" back and says so once. A request for "en" is answered
        // as soon as it is seen.
        if (!restored && last.starts_with("ru ") && d >= 100ms) {
            live.layout_said("ru en,ru " + id, true);
            restored = true;
        } else if (last.starts_with("en ")) {
            live.layout_said("en en,ru " + id, true);
        }
    };
    // The record says English, which is about to become wrong: layout_back() below has asked for
    // "ru", and the host has not answered yet.
    live.layout_said("en en,ru", false);
    state.layout_before = "ru";
    // The log must not be emptied after this call, because the hook finds the request to put "ru"
    // back in it.
    runner.layout_back();
    engine.take_events();
    EXPECT_NE(typed_said(run(type("a", TypeMethod::Keys))).find(R"("method":"keys")"),
              std::string::npos);
    const auto sets = layout_sets();
    // One request puts "ru" back and one switches to English again. Had the runner trusted the old
    // record, there would be no second one.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(sets[1].starts_with("en ")) << sets[1];
    // Remembered anew by the second switch, since layout_back() had used it up. The user's layout
    // can thus be put back after this batch too.
    EXPECT_EQ(state.layout_before, "ru");
    EXPECT_EQ(engine.take_events(), (Events{"key 4 down", "key 4 up"}));
}

TEST_F(Typing, TheFieldDecidesAndIsReadBack) {
    struct Row {
        std::string name;
        std::string app;
        std::deque<std::string> fields;
        Action action;
        std::string want;
        bool typed;
    };
    // A report is split by tabs: the text comes last, and the fourth part is its length. The first
    // report is what the field holds before the typing and the second what is read back. "hi" with
    // no leave to append stops the typing, but not in a terminal, whose screen is never an empty
    // field. A mismatch is found after the keys went out, so it is an error with events.
    const std::vector<Row> rows{
        {"someone else's text",
         "gedit",
         {"edit\t\t0+0\t2\t0\tName\thi"},
         type("abc"),
         "field_not_empty: ",
         false},
        {"appended",
         "gedit",
         {"edit\t\t2+0\t2\t0\tName\thi", "edit\t\t5+0\t5\t0\tName\thiabc"},
         type("abc", std::nullopt, true),
         R"({"checked":true,"method":"unicode")",
         true},
        {"an empty field",
         "gedit",
         {"edit\t\t0+0\t0\t0\tName\t", "edit\t\t3+0\t3\t0\tName\tabc"},
         type("abc"),
         R"({"checked":true,"method":"unicode")",
         true},
        {"nothing focused after",
         "gedit",
         {"edit\t\t0+0\t0\t0\tName\t", ""},
         type("abc"),
         R"({"checked":false,"method":"unicode","unchecked":"nothing there has the focus after the typing")",
         true},
        {"a terminal",
         "xfce4-terminal",
         {"edit\t\t0+0\t2\t0\tName\thi"},
         type("abc"),
         R"({"checked":false,"method":"unicode","unchecked":"a terminal is in front: check its screen")",
         true},
        {"a mismatch",
         "gedit",
         {"edit\t\t0+0\t0\t0\tName\t", "edit\t\t2+0\t2\t0\tName\tbc"},
         type("abc"),
         "text_mismatch: ",
         true},
    };
    live.field_heard = true;
    for (const Row& row : rows) {
        // Each row starts as if the agent had typed nothing before, so the text in the field
        // counts as someone else's.
        state.typed.reset();
        live.front.put(mcp::act::Front{row.app, "notes"});
        fields = row.fields;
        engine.take_events();
        const std::string got = typed_said(run(row.action));
        EXPECT_TRUE(got.starts_with(row.want)) << row.name << ": " << got;
        // One event for each letter of "abc", or none at all: a refusal comes before the first
        // letter.
        EXPECT_EQ(engine.take_events().size(), row.typed ? 3u : 0u) << row.name;
    }
}

}  // namespace
}  // namespace runner_test
