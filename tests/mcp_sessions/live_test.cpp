// The live record: layout, field and tree reports with their bounded answer lists, the check
// before every action, and the recognisers of front applications (the Linux rows among them).
#include <gtest/gtest.h>

#include <limits>

#include "mcp/act/live.h"

namespace {

using mcp::act::Front;
using mcp::act::Layout;
using mcp::act::Live;
using mcp::act::Pause;
using mcp::tools::ErrorCode;
using namespace std::chrono_literals;

// Feeds a live record with text as the host sends it and checks what is kept, which refusal an
// action would get, and how front applications are recognised by name. The *_said methods parse a
// text and replace the latest value; answers that carry an id also join a short list, from which
// the oldest falls out. Live::check then weighs the stopped flag, the pause and the blocked
// application against the instant it is handed. No clock runs here, so times are given as offsets
// from one fixed instant.
const mcp::act::Instant kNow{std::chrono::hours(5)};

TEST(LayoutParse, PiecesNamesListsAndIds) {
    struct Case {
        const char* text;
        std::string name;
        std::vector<std::string> list;
        // Empty when the text has no id or one that cannot be read; the layout itself is still
        // used.
        std::optional<uint64_t> id;
    };
    // The text is cut at single blanks into a name, a comma-separated list and an id, and further
    // pieces are ignored. "?" stands for an unknown name, and empty list items are skipped, so
    // ",ru,,de" gives ru and de. "+12" reads as 12, while "-3", a lone "+" and 2^64, one above the
    // largest 64-bit number, give no id.
    const Case cases[] = {
        {"en en,ru", "en", {"en", "ru"}, std::nullopt},
        {"? en,ru 7", "", {"en", "ru"}, 7},
        {"en ,ru,,de", "en", {"ru", "de"}, std::nullopt},
        {"en en +12 extra", "en", {"en"}, 12},
        {"en en -3", "en", {"en"}, std::nullopt},
        {"en en +", "en", {"en"}, std::nullopt},
        {"en  7", "en", {}, 7},  // two blanks: an empty list piece
        {"", "", {}, std::nullopt},
        {"de", "de", {}, std::nullopt},
        {"en en 18446744073709551616", "en", {"en"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [layout, id] = Layout::parse(c.text);
        EXPECT_EQ(layout.name, c.name);
        EXPECT_EQ(layout.list, c.list);
        EXPECT_EQ(id, c.id);
    }
}

TEST(LiveReports, LayoutAnswersOnlyWithAnIdAndTheNinthPushesOutTheOldest) {
    Live live;
    // The text is flagged as an answer but has no id, so it updates the current layout and joins
    // no list: nobody could look it up.
    live.layout_said("en en,ru", true);
    EXPECT_EQ(live.layout.get()->list, (std::vector<std::string>{"en", "ru"}));
    EXPECT_TRUE(live.layout_answers.get().empty());
    live.layout_said("? en,ru 7", true);
    ASSERT_EQ(live.layout_answers.get().size(), 1u);
    EXPECT_EQ(live.layout_answers.get()[0].first, 7u);
    EXPECT_EQ(live.layout_answers.get()[0].second.name, "");
    live.layout_said("ru en,ru 8", false);  // a report, not an answer
    EXPECT_EQ(live.layout_answers.get().size(), 1u);
    // Ids 10 to 18 follow id 7, ten answers for eight places. Both 7 and 10 drop out, which leaves
    // 11 to 18.
    for (int i = 10; i < 19; ++i) live.layout_said("en en " + std::to_string(i), true);
    const auto answers = live.layout_answers.get();
    ASSERT_EQ(answers.size(), Live::kLayoutAnswers);
    EXPECT_EQ(answers.front().first, 11u);
    EXPECT_EQ(answers.back().first, 18u);
}

TEST(LiveReports, FieldReportsAndAnswers) {
    Live live;
    // This is the bare form of a report. An answer has the same text with its id and a tab in
    // front.
    const std::string report = "edit\t-\t5+0\t5\t0\tSearch\thello";
    live.field_said("no tabs", true);  // an answer that does not parse
    // The flag records that the host replied to a field question at all, even though the reply
    // could not be read.
    EXPECT_TRUE(live.field_heard.load());
    EXPECT_FALSE(live.field.get());
    EXPECT_TRUE(live.field_answers.get().empty());

    live.field_said(report, false);
    ASSERT_TRUE(live.field.get());
    EXPECT_EQ(live.field.get()->name, "Search");
    live.field_said("garbage", false);  // a report that does not parse clears the field
    EXPECT_FALSE(live.field.get());

    // Nine answers for eight places: id 1 is pushed out and 2 becomes the oldest.
    for (int i = 1; i <= 9; ++i) live.field_said(std::to_string(i) + "\t" + report, true);
    const auto answers = live.field_answers.get();
    ASSERT_EQ(answers.size(), Live::kFieldAnswers);
    EXPECT_EQ(answers.front().first, 2u);
    // An answer also becomes the current field, not just an entry in the list.
    ASSERT_TRUE(live.field.get());
    live.field_said("10\tbroken", true);  // id with an unreadable field: an answer of no field
    EXPECT_FALSE(live.field.get());
    EXPECT_EQ(live.field_answers.get().back().first, 10u);
    // The entry is kept with no field in it, so a caller waiting for id 10 can tell "answered,
    // nothing readable" from "not answered yet".
    EXPECT_FALSE(live.field_answers.get().back().second);
}

TEST(LiveReports, TreesKeepTheNewestFourAndUnparsableOnesLeaveNoTrace) {
    Live live;
    const auto tree = [](int id) {
        return std::to_string(id) + "\tok\t100x100\t0\t-\tapp\ttitle";
    };
    live.tree_said("not a tree");
    EXPECT_TRUE(live.trees.get().empty());
    // Five trees for four places, so the first can no longer be found by its id.
    for (int i = 1; i <= 5; ++i) live.tree_said(tree(i));
    EXPECT_EQ(live.trees.get().size(), Live::kTrees);
    EXPECT_FALSE(live.tree_answer(1));
    ASSERT_TRUE(live.tree_answer(5));
    EXPECT_EQ(live.tree_answer(5)->id, 5u);
}

TEST(LiveReports, SizeOnlyWhenBothNumbersRead) {
    Live live;
    // Both numbers must read completely around a small "x". The last text fails because 4294967296
    // is 2^32, one more than 32 bits hold; cutting it down would have given a width of 0.
    for (const char* bad : {"1920", "1920x", "x1080", "-1x5", "1920X1080", "4294967296x1"})
        live.size_said(bad);
    EXPECT_FALSE(live.size.get());
    live.size_said("1920x1080");
    EXPECT_EQ(live.size.get(), (std::pair<uint32_t, uint32_t>{1920, 1080}));
}

// Reasons are added from the weakest to the strongest without taking the earlier ones away, so a
// changed answer shows which one comes first.
TEST(LiveCheck, StoppedHeldPausedBlockedInThatOrder) {
    Live live;
    EXPECT_FALSE(live.check(kNow));
    live.blocked.put("Keychain Access");
    EXPECT_EQ(live.check(kNow)->code, ErrorCode::BlockedApp);
    EXPECT_EQ(live.check(kNow)->message,
              "Keychain Access is in front and agents may not use it; ask the user to switch away "
              "from it.");
    // The blocked application is still set, but the pause now hides it; the next check shows it
    // again as soon as the second is over.
    live.pause.put(Pause::until(kNow + 1s));
    EXPECT_EQ(live.check(kNow)->message,
              "the person at the remote computer is using it right now; try again in a few "
              "seconds.");
    // A passed instant counts as not paused.
    EXPECT_EQ(live.check(kNow + 1s)->code, ErrorCode::BlockedApp);
    // The hold takes the place of the timed pause in the same slot, so unlike that pause it has no
    // end of its own.
    live.pause.put(Pause::held());
    EXPECT_EQ(live.check(kNow)->message,
              "the user took control in Halvane; wait until they give it back, or ask them.");
    live.stopped.store(true);
    EXPECT_EQ(live.check(kNow)->code, ErrorCode::Stopped);
}

TEST(PauseUntil, AHugeCountSaturates) {
    // Adding this many milliseconds to an instant would overflow, so the end is clamped to the
    // latest instant there is; a hundred years on, the pause has still not run out.
    const Pause p = Pause::until_after(kNow, std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(p.is_until());
    EXPECT_EQ(p.when(), mcp::act::Instant::max());
    EXPECT_FALSE(p.free_at(kNow + std::chrono::hours(24 * 365 * 100)));
    EXPECT_EQ(Pause::until_after(kNow, 5000).when(), kNow + 5s);
}

TEST(Recognisers, RemoteAppsKeyPassersFileManagersAndBins) {
    struct Case {
        const char* name;
        // `remote` marks programs that show another computer's screen, `passes` those that take
        // keys for themselves or send them on, and `files` the file managers.
        bool remote, passes, files;
    };
    // In these rows a remote application also passes keys, but not the other way round: two VMware
    // names pass keys without counting as remote. The text editor shares its "org.gnome."
    // beginning with Nautilus, so that prefix alone must not make a file manager.
    const Case cases[] = {
        {"AnyDesk.exe", true, true, false},
        {"com.vmware.proxyApp.1234", true, true, false},
        {"com.vmware.proxyapp", false, true, false},  // no final dot; "vmware" still passes keys
        {"VMware Workstation", false, true, false},
        {"explorer.exe", false, false, true},
        {"com.binarynights.ForkLift-3", false, false, true},
        {"org.remmina.Remmina", true, true, false},
        {"remote-viewer", true, true, false},
        {"virt-manager", true, true, false},
        {"TigerVNC Viewer", true, true, false},
        {"gnome-connections", true, true, false},
        {"app.halvane.desktop", true, true, false},
        {"app.halvane.desktop.dev", true, true, false},
        {"brellix-desktop", true, true, false},
        {"Vncviewer", true, true, false},
        {"org.gnome.Nautilus", false, false, true},
        {"Thunar", false, false, true},
        {"pcmanfm", false, false, true},
        {"caja", false, false, true},
        {"nemo", false, false, true},
        {"dolphin", false, false, true},
        {"org.gnome.TextEditor", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::act::remote_app(c.name), c.remote);
        EXPECT_EQ(mcp::act::passes_keys(c.name), c.passes);
        // The title is left empty, so the name of the application alone has to decide.
        EXPECT_EQ((Front{c.name, ""}.files()), c.files);
    }
    // A bin is recognised by its window title, in English or Russian; the application "x" plays no
    // part.
    EXPECT_TRUE((Front{"x", "Trash"}.bin()));
    EXPECT_TRUE((Front{"x", "Корзина"}.bin()));
    EXPECT_FALSE((Front{"x", "Documents"}.bin()));
    // The search covers the title as well as the application and ignores case for Cyrillic letters
    // too.
    EXPECT_TRUE((Front{"Firefox", "ПОЧТА"}.names("почта")));
}

TEST(FrontText, NamesTheWindowAndWarnsAboutRemoteScreens) {
    EXPECT_EQ((Front::parse("org.gnome.Nautilus\tHome").text()), "org.gnome.Nautilus «Home»");
    EXPECT_EQ(Front::parse("gedit"), (Front{"gedit", ""}));
    // The cut is made at the first tab; later tabs belong to the title.
    EXPECT_EQ(Front::parse("a\tb\tc"), (Front{"a", "b\tc"}));
    EXPECT_TRUE(Front::parse("remote-viewer\tvm").text().ends_with(
        "check where typing lands with expect_change_in)"));
}

}  // namespace
