// Key chords, held keys and the keyboard layout in their frame on virtual time: what is pressed,
// what is refused before anything is sent, and what the layout answers.
#include <fmt/format.h>

#include "mcp/act/bodies.h"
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
using nlohmann::json;
using Events = std::vector<std::string>;

// Runs whole actions through the frame instead of calling the runner directly, so the tests
// compare the text an action answers with as well as the events it sends.
class Keyboard : public RunnerFixture {
  protected:
    void SetUp() override {
        engine.show(1, flat(16, 9, 100));
        // The rows that name a window are checked against this one: gedit passes and Firefox is
        // refused.
        live.front.put(mcp::act::Front{"gedit", "notes"});
    }
    // Returns only the step. A test that needs the time taken has to call drive itself.
    Step run(const Action& a) {
        return drive(mcp::act::frame(runner, a, 0, false, mcp::act::bodies())).first;
    }
    // An unset repeat presses the chord once, and an unset window leaves out the window check.
    static Action key(std::string text, std::optional<uint32_t> repeat = std::nullopt,
                      std::optional<std::string> window = std::nullopt) {
        return {Kind::Key, Action::Key{std::move(text), repeat, std::move(window), {}, {}, {}}};
    }
    static Action layout(std::optional<std::string> language) {
        return {Kind::Layout, Action::Layout{std::move(language), std::nullopt}};
    }
};

TEST_F(Keyboard, ChordsArePressedAndReleasedInOrderAndCopiesSaySo) {
    struct Row {
        Action action;
        std::string want;  // a part of the answer
        Events events;
    };
    // A repeat of 3 is three full presses, not one long hold. "ctrl+nokey" is refused as a whole:
    // ctrl does not go down before the unknown key is noticed. The copy flag is true for ctrl+c
    // and false for the other chords that go through.
    const std::vector<Row> rows{
        {key("ctrl+c"), R"("copy":true)", {"key 224 down", "key 6 down", "key 6 up", "key 224 up"}},
        {key("Return", 3),
         R"("copy":false)",
         {"key 40 down", "key 40 up", "key 40 down", "key 40 up", "key 40 down", "key 40 up"}},
        {key("ctrl+nokey"), "bad_request: ", {}},
        {key("ctrl+a", std::nullopt, "Firefox"), "wrong_window: ", {}},
        {key("ctrl+a", std::nullopt, "gedit"),
         R"("copy":false)",
         {"key 224 down", "key 4 down", "key 4 up", "key 224 up"}},
    };
    for (const Row& row : rows) {
        const std::string got = said(run(row.action));
        EXPECT_NE(got.find(row.want), std::string::npos) << got;
        // Taking the events also empties the record, so each row is compared with its own events
        // only.
        EXPECT_EQ(engine.take_events(), row.events) << got;
    }
}

TEST_F(Keyboard, AHeldKeyIsLetGoAfterItsSeconds) {
    // Calls the frame directly because the time matters here: 1.0 is in seconds and has to show up
    // as at least 1000 ms.
    auto [step, took] = drive(
        mcp::act::frame(runner, {Kind::HoldKey, Action::HoldKey{"shift+a", 1.0, {}, {}, {}, {}}}, 0,
                        false, mcp::act::bodies()));
    ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
    // One press and one release of each key: holding does not repeat the press, and the modifier
    // goes up last.
    EXPECT_EQ(engine.take_events(),
              (Events{"key 225 down", "key 4 down", "key 4 up", "key 225 up"}));
    EXPECT_GE(took, 1000ms);
    EXPECT_TRUE(state.held_keys.empty());
    // A chord that ends in a plus has no main key. It is refused before shift goes down, so there
    // is nothing to let go.
    EXPECT_TRUE(said(run({Kind::HoldKey, Action::HoldKey{"shift+", 1.0, {}, {}, {}, {}}}))
                    .starts_with("bad_request: "));
    EXPECT_TRUE(engine.take_events().empty());
}

TEST_F(Keyboard, TheLayoutIsToldOrSwitched) {
    // Nothing reported: the host is too old to tell.
    EXPECT_EQ(said(run(layout(std::nullopt))),
              "host_outdated: Halvane on that computer is too old to tell its keyboard layout: "
              "ask the user to update it there");
    live.layout_said("us us,ru", false);
    // Without a language the action only tells what was last reported.
    EXPECT_EQ(said(run(layout(std::nullopt))), R"({"layout":"us","layouts":["us","ru"]})");
    // The reported list has no de, so this is refused from the list alone.
    EXPECT_TRUE(said(run(layout("de"))).starts_with("layout_unavailable: "));

    // Clears old control lines, so the last line read below can only be the request of this
    // switch.
    engine.take_calls();
    each = [&](Duration d) {
        if (d != 20ms) return;
        const auto c = controls();
        // A failed ASSERT leaves only the lambda, which is enough to keep back() away from an
        // empty list.
        ASSERT_FALSE(c.empty());
        // The answer repeats the number at the end of the request, which ties it to this switch.
        live.layout_said("ru us,ru " + c.back().substr(c.back().rfind(' ') + 1), true);
    };
    EXPECT_EQ(said(run(layout("ru"))), R"({"layout":"ru","layouts":["us","ru"]})");
    // The switch goes over the control line, so no key is pressed for it.
    EXPECT_TRUE(engine.take_events().empty());
}

}  // namespace
}  // namespace runner_test
