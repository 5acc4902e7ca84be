// The runner's input primitives: the busy retry, what is held, the release pass, typing, the key
// guard, the keyboard layout, the field question, and whether a clipboard text landed.
#include <fmt/format.h>

#include "mcp/engine/landed.h"
#include "runner_fixture.h"

namespace runner_test {
namespace {

using mcp::act::AgentError;
using mcp::act::Fail;
using mcp::act::Front;
using mcp::act::Pause;
using mcp::engine::InputCode;
using Events = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so the rows looped inside one test share
// its held lists, pointer and last input, while separate tests do not.
class Input : public RunnerFixture {};

TEST_F(Input, ViewerAnswersBecomeErrorsOrTheBusyRetryEndsAtFiveSeconds) {
    struct Row {
        InputCode code;
        std::string want;
        Duration at_least;
    };
    // NotSent means the viewer is busy, so the send keeps trying for five seconds of virtual time.
    // ViewOnly and NoView are final answers and have to fail at once, hence their lower bound of
    // 0s.
    for (const Row& row : {Row{InputCode::NotSent, "host_not_responding", 5s},
                           Row{InputCode::ViewOnly, "paused_by_human", 0s},
                           Row{InputCode::NoView, "session_closed", 0s}}) {
        // The one code has to serve every retry of the row: once the list is used up, its last
        // entry keeps answering.
        engine.input_codes = {row.code};
        auto [fail, took] = drive(runner.send(mcp::act::move_event(10, 20)));
        EXPECT_EQ(code_of(fail), row.want);
        EXPECT_GE(took, row.at_least);
        // The slack leaves room for the last pause between tries, which may end a little after the
        // limit.
        EXPECT_LT(took, row.at_least + 50ms);
        // A failed send leaves no trace. A last_input set here would make the guard wait for
        // nothing, and a pointer would tell let_go of a place the remote pointer never reached.
        EXPECT_FALSE(state.last_input);
        EXPECT_FALSE(state.pointer);
    }
}

TEST_F(Input, BusyViewerIsRetriedUntilItTakesTheEvent) {
    engine.input_codes = {InputCode::NotSent, InputCode::NotSent, InputCode::Sent};
    auto [fail, took] = drive(runner.send(mcp::act::key_event(4, true)));
    EXPECT_EQ(code_of(fail), "ok");
    // The engine records refused tries too, so this counts attempts: two busy answers and the one
    // that was taken.
    EXPECT_EQ(engine.take_events().size(), 3u);
    EXPECT_EQ(state.held_keys, std::vector<uint32_t>{4});
    // The time noted is that of the try that was taken, not of the first one.
    EXPECT_EQ(state.last_input, clock.now());
    EXPECT_GE(took, 10ms);
}

TEST_F(Input, WhilePausedReleasesGoOutAndPressesDoNot) {
    // Put in by hand, as if both had been pressed before the pause began.
    state.held_buttons = {1};
    state.held_keys = {225};
    live.pause.put(Pause::held());
    EXPECT_EQ(code_of(drive(runner.send(mcp::act::button_event(5, 5, 1, true))).first),
              "paused_by_human");
    EXPECT_EQ(code_of(drive(runner.send(mcp::act::key_event(4, true))).first), "paused_by_human");
    EXPECT_TRUE(engine.take_events().empty());
    // Releases have to pass during a pause, or the button and the key would stay down on the
    // remote computer while the human works there.
    EXPECT_EQ(code_of(drive(runner.send(mcp::act::button_event(5, 5, 1, false))).first), "ok");
    EXPECT_EQ(code_of(drive(runner.send(mcp::act::key_event(225, false))).first), "ok");
    EXPECT_EQ(engine.take_events(), (Events{"button 1 up 5 5", "key 225 up"}));
    EXPECT_TRUE(state.held_buttons.empty());
    EXPECT_TRUE(state.held_keys.empty());
}

TEST_F(Input, HeldListsKeepPressOrderWithoutRepeats) {
    // Key 225 goes down twice. The second press is still sent and answers ok, but the key keeps
    // its first place in the list. The order matters because let_go works from the back of these
    // lists.
    for (auto e : {mcp::act::key_event(225, true), mcp::act::key_event(4, true),
                   mcp::act::key_event(225, true), mcp::act::button_event(1, 1, 3, true),
                   mcp::act::button_event(1, 1, 1, true)})
        EXPECT_EQ(code_of(drive(runner.send(e)).first), "ok");
    EXPECT_EQ(state.held_keys, (std::vector<uint32_t>{225, 4}));
    EXPECT_EQ(state.held_buttons, (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(code_of(drive(runner.send(mcp::act::key_event(225, false))).first), "ok");
    EXPECT_EQ(state.held_keys, std::vector<uint32_t>{4});
}

TEST_F(Input, PositionsThatAreNoPlaceLeaveThePointer) {
    EXPECT_EQ(code_of(drive(runner.send(mcp::act::move_event(100, 200))).first), "ok");
    // Here x is out of range and y is fine, so one bad coordinate is enough. The event itself
    // still goes out with ok; only the remembered pointer stays at 100, 200.
    for (auto e : {mcp::act::move_event(65535, 7), mcp::act::move_event(-3, 7)}) {
        EXPECT_EQ(code_of(drive(runner.send(e)).first), "ok");
        EXPECT_EQ(state.pointer, (std::pair<int32_t, int32_t>{100, 200}));
    }
}

TEST_F(Input, LetGoReleasesButtonsThenKeysLastFirstAtThePointer) {
    // With nothing held the pass sends nothing and does not count as stuck.
    drive_void(runner.let_go());
    EXPECT_TRUE(engine.take_events().empty());
    EXPECT_FALSE(state.stuck);

    state.held_buttons = {1, 3};
    state.held_keys = {224, 225};
    drive_void(runner.let_go());
    // No pointer is known yet, so the buttons come up at 0 0. Held buttons 1, 3 are released as 3,
    // 1, and only then keys 224, 225 as 225, 224.
    EXPECT_EQ(engine.take_events(), (Events{"button 3 up 0 0", "button 1 up 0 0", "key 225 up",
                                            "key 224 up"}));
    EXPECT_FALSE(state.stuck);

    // Once a pointer is known the release goes there, so that a drag cut short ends where the
    // pointer was.
    state.pointer = {40, 50};
    state.held_buttons = {2};
    drive_void(runner.let_go());
    EXPECT_EQ(engine.take_events(), Events{"button 2 up 40 50"});
}

TEST_F(Input, LetGoGivesUpAfterOneSecondAndLeavesItStuck) {
    state.held_buttons = {1};
    state.held_keys = {225};
    engine.input_codes = {InputCode::NotSent};
    // The second covers the whole pass, not each release: two things are held, and a second for
    // each would break the upper bound of 1050 ms. It is also shorter than the five seconds a
    // plain send may take.
    const Duration took = drive_void(runner.let_go());
    EXPECT_TRUE(state.stuck);
    // What could not be released stays listed, so the state still tells what is down on the other
    // side.
    EXPECT_EQ(state.held_buttons, std::vector<uint32_t>{1});
    EXPECT_EQ(state.held_keys, std::vector<uint32_t>{225});
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 1050ms);
}

TEST_F(Input, TypingSendsCharactersOrKeys) {
    // The pair \r\n is one Enter, key 40, and the tab is key 43. Other characters go as their code
    // points: я is U+044F, which is 1103.
    EXPECT_EQ(code_of(drive(runner.type_unicode("a\r\nb\tя")).first), "ok");
    EXPECT_EQ(engine.take_events(), (Events{"char 97", "key 40 down", "key 40 up", "char 98",
                                            "key 43 down", "key 43 up", "char 1103"}));
    // Shift, key 225, wraps only the capital: it is up again before the b is pressed.
    EXPECT_EQ(code_of(drive(runner.type_keys("Ab")).first), "ok");
    EXPECT_EQ(engine.take_events(), (Events{"key 225 down", "key 4 down", "key 4 up", "key 225 up",
                                            "key 5 down", "key 5 up"}));
    // A chord is pressed in list order and released in reverse, so the modifier is down for as
    // long as the main key is.
    EXPECT_EQ(code_of(drive(runner.keys_down_up({224, 6})).first), "ok");
    EXPECT_EQ(engine.take_events(),
              (Events{"key 224 down", "key 6 down", "key 6 up", "key 224 up"}));
    EXPECT_TRUE(state.held_keys.empty());
}

TEST_F(Input, AFailureMidChordLeavesWhatWasPressedForLetGo) {
    // The press of 224 takes Sent and the press of 6 meets NoView.
    engine.input_codes = {InputCode::Sent, InputCode::NoView};
    EXPECT_EQ(code_of(drive(runner.keys_down_up({224, 6})).first), "session_closed");
    // Key 224 went down and never came up, while 6 was never accepted. The list holds just what
    // let_go has to release.
    EXPECT_EQ(state.held_keys, std::vector<uint32_t>{224});
}

// The usages of the chords the guard sees.
const mcp::keys::Usages kDelete{0x4C}, kShiftDelete{0xE1, 0x4C}, kCopy{0xE0, 0x06};

// One case for the guard: what the host reports, what the caller asks for and how the answer has
// to begin. Only the beginning is compared, so a row may cut a long message short.
struct GuardRow {
    std::string name;
    // Unset when the host has reported no window at all.
    std::optional<Front> front;
    // The window the caller expects, matched against application or title without regard to case:
    // NOTES fits notes.txt. Unset skips this check.
    std::optional<std::string> window;
    mcp::keys::Usages chord;
    // Lifts the refusal of a plain Delete only. Shift+Delete on a file manager, a remote desktop
    // or an unknown front stays blocked, and so does a plain Delete in the bin.
    bool allow_delete;
    std::string want;  // "ok" or "code: message start"
};

TEST_F(Input, GuardRefusesTheWrongWindowAndDeletesWhereTheyHurt) {
    const Front editor{"gedit", "notes.txt"};
    const Front files{"org.gnome.Nautilus", "Documents"};
    const Front bin{"org.gnome.Nautilus", "Trash"};
    const Front vm{"virt-manager", "win11"};
    // The title would match the window its row asks for, yet the empty application makes the whole
    // report count as unknown.
    const Front blank{"", "something"};
    // An unknown front blocks a chord only when it matters: copy passes if no window was named,
    // while a named window or a delete is refused. In the editor even Shift+Delete passes without
    // permission, because the front is known and is no place where it removes files.
    const std::vector<GuardRow> rows{
        {"no window, no delete", std::nullopt, std::nullopt, kCopy, false, "ok"},
        {"window unknown", std::nullopt, "gedit", kCopy, false,
         "wrong_window: the remote computer has not said which window is in front: nothing was "
         "sent"},
        {"empty application counts as unknown", blank, "something", kCopy, false,
         "wrong_window: the remote computer has not said"},
        {"another window", editor, "firefox", kCopy, false,
         "wrong_window: in front is gedit «notes.txt», not \"firefox\": nothing was sent"},
        {"window by title", editor, "NOTES", kCopy, false, "ok"},
        {"editor delete", editor, std::nullopt, kShiftDelete, false, "ok"},
        {"unknown front, delete for good", std::nullopt, std::nullopt, kShiftDelete, true,
         "delete_blocked: the remote computer has not said which window is in front: there this "
         "may delete files for good"},
        {"unknown front, delete", std::nullopt, std::nullopt, kDelete, false,
         "delete_blocked: the remote computer has not said which window is in front, and there "
         "this may delete files: nothing was sent."},
        {"empty application, delete", blank, std::nullopt, kDelete, false,
         "delete_blocked: the remote computer has not said which window is in front, and"},
        {"unknown front, delete allowed", std::nullopt, std::nullopt, kDelete, true, "ok"},
        {"file manager, delete", files, std::nullopt, kDelete, false,
         "delete_blocked: in front is org.gnome.Nautilus «Documents», where this deletes the "
         "selected files"},
        {"file manager, delete allowed", files, std::nullopt, kDelete, true, "ok"},
        {"file manager, delete for good", files, std::nullopt, kShiftDelete, true,
         "delete_blocked: in org.gnome.Nautilus «Documents» this deletes files for good"},
        {"bin, any delete", bin, std::nullopt, kDelete, true,
         "delete_blocked: in org.gnome.Nautilus «Trash» this deletes files for good"},
        {"remote desktop, delete for good", vm, std::nullopt, kShiftDelete, true,
         "delete_blocked: in front is virt-manager «win11», a virtual machine or a remote desktop: "
         "inside it this may delete files for good"},
        {"remote desktop, delete", vm, std::nullopt, kDelete, false,
         "delete_blocked: in front is virt-manager «win11», a virtual machine or a remote desktop: "
         "which window inside it has the focus is not known"},
        {"remote desktop, delete allowed", vm, std::nullopt, kDelete, true, "ok"},
    };
    for (const GuardRow& row : rows) {
        // Replaced for every row, unset fronts included, so no row sees the window of the one
        // before.
        live.front.put(row.front);
        auto [fail, took] = drive(runner.guard(row.window, row.chord, row.allow_delete));
        const std::string got =
            fail ? fmt::format("{}: {}", mcp::tools::name(fail->code), fail->message) : "ok";
        EXPECT_TRUE(got.starts_with(row.want)) << row.name << ": " << got;
        // The guard only decides. Rows that pass send nothing either, since pressing the chord is
        // left to the caller.
        EXPECT_TRUE(engine.take_events().empty()) << row.name;
    }
}

TEST_F(Input, GuardGivesTheFrontThreeHundredMillisecondsAfterTheLastInput) {
    live.front.put(Front{"gedit", "a"});
    // Of the 300 ms the front is given, 100 have passed, so a guard that needs the front has 200
    // left to wait.
    state.last_input = clock.now() - 100ms;
    // Copy with no window named does not depend on the front, so there is nothing to wait for.
    EXPECT_EQ(drive(runner.guard(std::nullopt, kCopy, false)).second, 0ms);
    // The front switches while the guard waits: it reads the later report.
    each = [this](Duration d) {
        // 150 ms lies inside the 200 still to wait. A guard that read the front at the start would
        // see gedit and answer ok. The comparison is for equality, so the virtual clock has to
        // stop at exactly this time.
        if (d == 150ms) live.front.put(Front{"firefox", "b"});
    };
    auto [fail, took] = drive(runner.guard(std::string("gedit"), kCopy, false));
    EXPECT_EQ(code_of(fail), "wrong_window");
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 215ms);
}

class Layouts : public RunnerFixture {
  protected:
    // The number of the last "layout-set" request, from the control line.
    std::string last_request() {
        const auto c = controls();
        // Before any request there is no last line to read, and back() on an empty list would be
        // undefined.
        if (c.empty()) return {};
        // The number follows the last space. Without a space, rfind gives npos, and npos + 1 wraps
        // to 0, so the whole line comes back.
        return c.back().substr(c.back().rfind(' ') + 1);
    }
};

TEST_F(Layouts, SwitchingAsksTheHostAndChecksItsAnswer) {
    struct Row {
        std::string name;
        std::optional<std::string> reported;  // what the host said before, as its report
        std::optional<std::string> answer;    // "name list" answering the request
        std::string ask;
        std::string want;
        Duration at_least;
    };
    // A report is the current layout, a space and the list on offer. "us" alone carries no list,
    // so de cannot be refused beforehand and the request goes out. A missing report is waited for
    // 600 ms, a missing answer 4500 ms. The name "?" in an answer is told as unknown.
    const std::vector<Row> rows{
        {"no report", std::nullopt, std::nullopt, "de", "host_outdated", 600ms},
        {"not offered", "us us,ru", std::nullopt, "de",
         "layout_unavailable: that computer has no de keyboard layout, only us, ru: type with "
         "method unicode",
         0ms},
        {"no answer", "us us,ru", std::nullopt, "ru", "host_not_responding", 4500ms},
        {"refused", "us us,ru", "us us,ru", "ru",
         "layout_not_switched: the keyboard layout there stayed us: the window in front did not "
         "take ru",
         0ms},
        {"refused, unnamed", "us", "? ", "de", "layout_not_switched: the keyboard layout there "
                                               "stayed unknown", 0ms},
        {"switched", "us us,ru", "ru us,ru", "ru", "ok", 0ms},
    };
    for (const Row& row : rows) {
        // Takes away the report of the row before, so each row starts from its own or from none.
        live.layout.put(std::nullopt);
        if (row.reported) live.layout_said(*row.reported, false);
        // Drops earlier control lines, so that last_request and the check at the end of the row
        // see this row's request only.
        engine.take_calls();
        each = [&](Duration d) {
            // The answer has to carry the number of the request it belongs to, so it can only be
            // built once the request is out.
            if (row.answer && d == 20ms)
                live.layout_said(*row.answer + " " + last_request(), true);
        };
        auto [got, took] = drive(runner.set_layout(row.ask));
        // The lambda refers to this round's row and must not be called after it.
        each = {};
        std::string text = "ok";
        if (auto* e = std::get_if<AgentError>(&got))
            text = fmt::format("{}: {}", mcp::tools::name(e->code), e->message);
        else
            EXPECT_EQ(std::get<mcp::act::Layout>(got).name, row.ask);
        EXPECT_TRUE(text.starts_with(row.want)) << row.name << ": " << text;
        EXPECT_GE(took, row.at_least) << row.name;
        EXPECT_LT(took, row.at_least + 50ms) << row.name;
        const bool asked = !controls().empty();
        // A layout that is not offered, or a host without a report, is settled without a request.
        // "no answer" is the one row that asks and gets nothing back.
        EXPECT_EQ(asked, row.answer.has_value() || row.name == "no answer") << row.name;
    }
}

TEST_F(Layouts, EveryRequestHasItsOwnNumber) {
    // Without a list of layouts de is not refused beforehand, so both calls below do send a
    // request.
    live.layout_said("us", false);
    drive(runner.set_layout("de"), 5s);
    const std::string first = last_request();
    drive(runner.set_layout("de"), 5s);
    // With equal numbers, a late answer to the first request could pass for the answer to the
    // second.
    EXPECT_NE(last_request(), first);
}

TEST_F(Input, FieldQuestionGivesTheFieldNoFieldOrNoAnswer) {
    using Outcome = mcp::act::FieldNow::Outcome;
    auto [silent, t0] = drive(runner.field_now());
    EXPECT_EQ(silent.outcome, Outcome::NoAnswer);
    EXPECT_TRUE(controls().empty()) << "a host that never reported a field is not asked";
    EXPECT_EQ(t0, 0ms);

    // From here on the host counts as one that reports fields, so the question is really sent.
    live.field_heard.store(true);
    // Captured by reference, so each case below changes the answer without a new lambda. Empty
    // means the host stays silent.
    std::string reply;
    each = [&](Duration d) {
        const auto c = controls();
        // The question has to be out by 30 ms, since its number is copied from the last control
        // line to the front of the answer.
        if (d == 30ms && !reply.empty())
            live.field_said(c.back().substr(c.back().rfind(' ') + 1) + reply, true);
    };
    reply = "\tedit\t\t0 0\t2\t0\tName\thi";
    auto [field, t1] = drive(runner.field_now());
    ASSERT_EQ(field.outcome, Outcome::Field);
    EXPECT_EQ(field.field->name, "Name");
    // The answer comes at 30 ms and ends the wait at once, well before the 400 ms that silence
    // takes.
    EXPECT_LT(t1, 50ms);

    // A number with nothing after the tab is still an answer: it says there is no field, which
    // callers can tell from silence.
    reply = "\t";
    EXPECT_EQ(drive(runner.field_now()).first.outcome, Outcome::NoField);

    reply.clear();
    auto [none, t2] = drive(runner.field_now());
    EXPECT_EQ(none.outcome, Outcome::NoAnswer);
    EXPECT_GE(t2, 400ms);
    EXPECT_LT(t2, 420ms);
}

class Landed : public RunnerFixture {
  protected:
    // View and expected word are fixed here; the tests change only the words the engine gives and
    // the time allowed.
    std::pair<bool, Duration> landed(Duration limit = 3s) {
        return drive(mcp::engine::landed(engine, "v1", "text 0badf00d", limit, clock));
    }
    size_t questions() {
        size_t n = 0;
        for (auto& c : controls()) n += c.starts_with("control v1 clip? ");
        return n;
    }
};

TEST_F(Landed, OnlyTheExactWordCounts) {
    // An unset word means nothing is known yet, so the wait goes on until the third reading
    // matches.
    engine.clip_words = {std::nullopt, std::nullopt, "text 0badf00d"};
    EXPECT_TRUE(landed().first);

    // This word begins with the expected one but is not equal to it. It counts as a final no, so
    // the call returns without using up its three seconds.
    engine.clip_words = {"text 0badf00d failed"};
    auto [failed, took] = landed();
    EXPECT_FALSE(failed);
    EXPECT_EQ(took, 0ms);

    engine.clip_words = {"text 12345678"};
    EXPECT_FALSE(landed().first);
}

TEST_F(Landed, SilenceIsNoArrivalAndTheHostIsAskedEveryQuarterSecond) {
    engine.clip_words = {std::nullopt};
    auto [got, took] = landed();
    EXPECT_FALSE(got);
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 3050ms);
    // Three seconds hold twelve quarters. One more or less is allowed for how the first and last
    // are counted.
    EXPECT_GE(questions(), 11u);
    EXPECT_LE(questions(), 13u);
}

TEST_F(Landed, NoQuestionWhileTheTransferIsStillGoing) {
    engine.clip_words = {std::nullopt};
    engine.pending_clip = true;
    each = [this](Duration d) {
        // The transfer ends at 1 s, so the first question is due at 1250 ms, just inside the limit
        // of 1300 ms. The next would be due at 1500 ms, which leaves exactly one.
        if (d == 1s) engine.pending_clip = false;
    };
    EXPECT_FALSE(landed(1300ms).first);
    EXPECT_EQ(questions(), 1u) << "the first question goes out a quarter second after idle";
}

}  // namespace
}  // namespace runner_test
