// The agent facts' Linux backends against another program's GTK window on a private X server and
// session bus: the focused field, the element tree, a window that stops answering, the keyboard
// layouts, the person at the screen, and typed text checked against the field as the host reads it.
// NoBus.* runs without any session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_field.h"
#include "agent_layout.h"
#include "agent_tree.h"
#include "mcp/field.h"
#include "mcp/typed.h"
#include "platform/accessibility.h"
#include "platform/linux_agent.h"
#include "platform/linux_host.h"
#include "support/agent_desktop.h"

namespace {

using namespace std::chrono_literals;
using test_support::AgentDesktop;
using test_support::ChildProcess;
using test_support::TempDir;

constexpr int kCallMs = 250;

template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// Whether the process is stopped (state T in /proc).
bool stopped(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'T';
}

std::string field_line(const platform::FocusedField& read) {
    desk::ah_state s;
    desk::ah_init(&s, 1);
    desk::ah_control(&s, "claude", nullptr);
    desk::ax_field f;
    desk::ax_field_of(read, &f);
    char line[1000];
    desk::field_encode(&s, &f, 1, line);
    return line;
}

struct Export {
    platform::WindowWalk walk;
    std::string text;
};

Export export_tree(int pid) {
    auto t = std::make_unique<desk::at_tree>();
    desk::at_geometry g;
    g.width = 1280;
    g.height = 1024;
    g.picture_width = 1280;
    g.picture_height = 1024;
    const base::SystemClock& clock = base::SystemClock::instance();
    desk::at_begin(t.get(), g, nullptr, clock.now_us());
    Export e;
    e.walk = platform::linux_accessibility()->walk_window(
        pid, kCallMs,
        [&](platform::ElementTree& tree) { return desk::at_walk(tree, t.get(), clock); });
    const char* status = e.walk == platform::WindowWalk::walked      ? "ok"
                         : e.walk == platform::WindowWalk::no_answer ? "timeout"
                         : e.walk == platform::WindowWalk::denied    ? "denied"
                                                                     : "none";
    e.text.resize(desk::kTreeTextBytes);
    e.text.resize(desk::at_text(t.get(), "1", status, "agent_window", "Agent test", e.text.data(),
                                e.text.size()));
    return e;
}

class AgentDesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new AgentDesktop; }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }
    void SetUp() override {
        if (!desktop_->ok()) GTEST_SKIP() << desktop_->error();
    }

    bool start(const std::vector<std::string>& args) {
        return desktop_->start_window(window_, args, dir_.sub("window.log"));
    }

    // The focused field as an agent gets it: read, encoded by the host, parsed by the agent side;
    // once `done` holds for it.
    std::optional<mcp::field::Field> field_when(
        const std::function<bool(const mcp::field::Field&)>& done) {
        std::optional<mcp::field::Field> f;
        wait_for([&] {
            const auto read =
                platform::linux_accessibility()->focused_field(window_.pid(), kCallMs);
            f = read ? mcp::field::Field::parse(field_line(*read)) : std::nullopt;
            return f && done(*f);
        });
        return f;
    }

    // Types `text` character by character as the host posts characters, and waits for the
    // window's line `last_line`.
    void host_text(const std::u32string& text, const std::string& last_line) {
        auto poster = platform::make_x11_input_poster(desktop_->display());
        for (const char32_t c : text) poster->text(static_cast<uint32_t>(c));
        EXPECT_TRUE(AgentDesktop::wait_line(dir_.sub("window.log"), last_line)) << last_line;
        poster->session_end();
    }

    // The entry's line when the window starts with --text abc.
    static constexpr const char* kEntry = "edit\t-\t3+0\t3\t0\tName\tabc";

    // Starts the window with "abc" in the entry (and `more` arguments), waits until a read tells
    // the entry, then arms the window's fault for the next read with `signal` and waits until the
    // window says "armed WORD".
    bool armed(std::vector<std::string> more, int signal, const std::string& word) {
        more.insert(more.begin(), {"--text", "abc"});
        if (!start(more)) return false;
        const bool read = wait_for([&] {
            const auto f = platform::linux_accessibility()->focused_field(window_.pid(), kCallMs);
            return f && field_line(*f) == kEntry;
        });
        kill(window_.pid(), signal);
        return read && AgentDesktop::wait_line(dir_.sub("window.log"), "armed " + word);
    }

    // Reads with calls of at most call_ms until `done` holds after one: the lines of the reads
    // that told something; nothing when `done` never held.
    std::optional<std::vector<std::string>> reads_until(int call_ms,
                                                        const std::function<bool()>& done) {
        std::vector<std::string> told;
        const bool held = wait_for([&] {
            const auto f = platform::linux_accessibility()->focused_field(window_.pid(), call_ms);
            if (f) told.push_back(field_line(*f));
            return done();
        });
        if (!held) return std::nullopt;
        return told;
    }

    // The line of the first read that tells something.
    std::string first_told() {
        std::optional<platform::FocusedField> f;
        wait_for([&] {
            f = platform::linux_accessibility()->focused_field(window_.pid(), kCallMs);
            return f.has_value();
        });
        return f ? field_line(*f) : "nothing told";
    }

    static AgentDesktop* desktop_;
    TempDir dir_;
    ChildProcess window_;
};

AgentDesktop* AgentDesktopTest::desktop_ = nullptr;

TEST_F(AgentDesktopTest, TypedTextWithItsCaretInUtf16Units) {
    ASSERT_TRUE(start({"--text", "\xF0\x9F\x98\x80"}));
    desktop_->host_type("abc");
    ASSERT_TRUE(AgentDesktop::wait_line(dir_.sub("window.log"),
                                        "text \xF0\x9F\x98\x80"
                                        "abc"));
    std::optional<platform::FocusedField> f;
    ASSERT_TRUE(wait_for([&] {
        f = platform::linux_accessibility()->focused_field(window_.pid(), kCallMs);
        return f && f->value ==
                        "\xF0\x9F\x98\x80"
                        "abc";
    }));
    EXPECT_EQ("edit", f->role);
    EXPECT_EQ("Name", f->label);
    // The emoji is two units: the caret after "abc" is at 5.
    EXPECT_EQ(
        "edit\t-\t5+0\t5\t0\tName\t\xF0\x9F\x98\x80"
        "abc",
        field_line(*f));
}

TEST_F(AgentDesktopTest, LongTextIsReadAroundTheCaret) {
    // An entry holds at most 65 535 characters.
    ASSERT_TRUE(start({"--fill", "60000"}));
    std::optional<platform::FocusedField> f;
    ASSERT_TRUE(wait_for([&] {
        f = platform::linux_accessibility()->focused_field(window_.pid(), kCallMs);
        return f && f->length == 60000;
    })) << (f ? std::to_string(f->length) + " " + f->role + " " + std::to_string(f->value.size())
              : "none");
    EXPECT_EQ(30000, f->sel_start);
    EXPECT_EQ(29000, f->excerpt_start);
    EXPECT_EQ(std::string(2000, 'x'), f->value);
}

TEST_F(AgentDesktopTest, PasswordEntryGivesNoValue) {
    ASSERT_TRUE(start({"--focus", "password"}));
    std::optional<platform::FocusedField> f;
    ASSERT_TRUE(wait_for([&] {
        f = platform::linux_accessibility()->focused_field(window_.pid(), kCallMs);
        return f && f->label == "Password";
    }));
    EXPECT_TRUE(f->secret);
    EXPECT_EQ("", f->value);
    EXPECT_EQ("edit\tpassword\t-\t-\t0\tPassword\t", field_line(*f));
}

// An element without a text or a number is told, with no value.
TEST_F(AgentDesktopTest, CheckBoxGivesNoValue) {
    ASSERT_TRUE(start({"--focus", "wrap"}));
    std::optional<platform::FocusedField> f;
    ASSERT_TRUE(wait_for([&] {
        f = platform::linux_accessibility()->focused_field(window_.pid(), kCallMs);
        return f.has_value();
    }));
    EXPECT_EQ("checkbox\tnovalue\t-\t-\t0\tWrap\t", field_line(*f));
}

TEST_F(AgentDesktopTest, TreeOfTheWindow) {
    ASSERT_TRUE(start({"--text", "hello"}));
    Export e;
    ASSERT_TRUE(wait_for([&] {
        e = export_tree(window_.pid());
        return e.text.find("\tOK\t") != std::string::npos;
    })) << e.text;
    EXPECT_EQ(platform::WindowWalk::walked, e.walk);
    EXPECT_EQ(0u, e.text.rfind("1\tok\t1280x1024\t", 0)) << e.text;
    EXPECT_NE(std::string::npos, e.text.find("\tcheckbox\tchecked\t")) << e.text;
    EXPECT_NE(std::string::npos, e.text.find("\tedit\tfocused\t")) << e.text;
    EXPECT_NE(std::string::npos, e.text.find("\thello\n")) << e.text;
    EXPECT_NE(std::string::npos, e.text.find("\tedit\tpassword\t")) << e.text;
    EXPECT_EQ(std::string::npos, e.text.find("hunter2")) << e.text;
    EXPECT_NE(std::string::npos, e.text.find("\tdocument\t-\t")) << e.text;
    EXPECT_NE(std::string::npos, e.text.find("first line\\nsecond")) << e.text;
}

TEST_F(AgentDesktopTest, StoppedWindowTimesOut) {
    ASSERT_TRUE(start({}));
    ASSERT_TRUE(wait_for(
        [&] { return export_tree(window_.pid()).text.find("\tOK\t") != std::string::npos; }));
    kill(window_.pid(), SIGSTOP);
    const Export e = export_tree(window_.pid());
    kill(window_.pid(), SIGCONT);
    EXPECT_EQ(platform::WindowWalk::no_answer, e.walk);
    EXPECT_EQ(0u, e.text.rfind("1\ttimeout\t", 0)) << e.text;
}

// The window stops in the middle of a read, as it asks for the entry's name: the read tells
// nothing (not an empty label, a read-only field or one without its caret); once the window goes
// on, the first read that tells something tells the entry as it is.
TEST_F(AgentDesktopTest, WindowStoppedMidReadIsNoAnswer) {
    ASSERT_TRUE(armed({}, SIGUSR1, "stop"));
    const int pid = window_.pid();
    struct Resume {
        int pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{pid};
    // Calls wait as little as the test allows. A read that timed out before the name (a loaded
    // machine) did not stop the window and is made again; it must not tell anything either.
    const auto told = reads_until(100, [pid] { return stopped(pid); });
    ASSERT_TRUE(told) << "the window did not stop";
    EXPECT_EQ(std::vector<std::string>{}, *told);
    kill(pid, SIGCONT);
    EXPECT_EQ(kEntry, first_told());
}

// The window stalls past the read's time-out as it is asked for the entry's character count, and
// answers the read's next calls: libatspi hands back a count of 0 without telling that it timed
// out. The read tells nothing rather than an empty entry.
TEST_F(AgentDesktopTest, WindowStalledMidReadIsNoAnswer) {
    constexpr int kStallCallMs = 200;
    ASSERT_TRUE(armed({"--stall-ms", std::to_string(kStallCallMs * 3 / 2)}, SIGHUP, "stall"));
    const std::string log = dir_.sub("window.log");
    const auto told = reads_until(
        kStallCallMs, [&] { return AgentDesktop::wait_line(log, "stalled", false, 0ms); });
    ASSERT_TRUE(told) << "the window did not stall";
    for (const std::string& line : *told) EXPECT_EQ(kEntry, line);
    EXPECT_EQ(kEntry, first_told());
}

// The focus moves to the password entry while the name entry is read: the read tells the
// password entry, where the focus is, not the name entry it began with.
TEST_F(AgentDesktopTest, FocusMovedMidReadIsReadWhereItWent) {
    ASSERT_TRUE(armed({}, SIGUSR2, "move"));
    EXPECT_EQ("edit\tpassword\t-\t-\t0\tPassword\t", first_told());
}

TEST_F(AgentDesktopTest, KeyboardLayouts) {
    auto layouts = platform::make_xkb_layouts(desktop_->display());
    ASSERT_TRUE(layouts);
    platform::LayoutsNow now = layouts->now();
    ASSERT_EQ(2u, now.layouts.size());
    EXPECT_EQ("us", now.layouts[0].id);
    EXPECT_EQ("ru", now.layouts[1].id);
    EXPECT_EQ(0, now.current);
    EXPECT_EQ("en,ru", desk::layout_texts(now).langs);
    EXPECT_EQ("en", desk::layout_texts(now).lang);

    ASSERT_TRUE(layouts->select(desk::layout_choice(now, "ru")));
    ASSERT_TRUE(wait_for([&] { return layouts->now().current == 1; })) << "the switch was not seen";
    EXPECT_EQ("ru", desk::layout_texts(layouts->now()).lang);
    // The group holds across the host's keys.
    desktop_->host_type("ab");
    EXPECT_EQ(1, layouts->now().current);
    ASSERT_TRUE(layouts->select(0));
    ASSERT_TRUE(wait_for([&] { return layouts->now().current == 0; }));
}

TEST_F(AgentDesktopTest, ThePersonHereNotTheHost) {
    auto watch = platform::make_x11_person_watch(desktop_->display());
    ASSERT_TRUE(watch);
    std::atomic<int> keys{0}, stops{0};
    const platform::WatchStarted started = watch->start({[&] { ++keys; }, [&] { ++stops; }});
    EXPECT_TRUE(started.keys);
    EXPECT_TRUE(started.stop_key);

    // The host's keys come first: by the time the person's key is seen, they were too.
    desktop_->host_type("ab");
    desktop_->host_chord(AgentDesktop::stop_chord());
    desktop_->person_type("x");
    ASSERT_TRUE(wait_for([&] { return keys.load() > 0; }));
    EXPECT_EQ(0, stops.load()) << "the host's own chord is not the person's";

    desktop_->person_chord(AgentDesktop::stop_chord());
    ASSERT_TRUE(wait_for([&] { return stops.load() == 1; }));
    EXPECT_TRUE(watch->pointer().has_value());

    watch->stop();
    const int after = keys.load();
    desktop_->person_chord(AgentDesktop::stop_chord());
    // A second watch sees the key; the stopped one does not.
    auto second = platform::make_x11_person_watch(desktop_->display());
    std::atomic<int> seen{0};
    second->start({[&] { ++seen; }, [] {}});
    desktop_->person_type("y");
    ASSERT_TRUE(wait_for([&] { return seen.load() > 0; }));
    EXPECT_EQ(after, keys.load());
    EXPECT_EQ(1, stops.load());
}

TEST_F(AgentDesktopTest, TypedTextReadsTheSame) {
    ASSERT_TRUE(start({}));
    const auto before = field_when([](const auto& f) { return f.name == "Name"; });
    ASSERT_TRUE(before);
    const std::string typed = "h\u00E9llo \xF0\x9F\x98\x80";
    EXPECT_EQ(std::nullopt, mcp::typed::unchecked(*before, typed));
    host_text(U"h\u00E9llo \U0001F600", "text " + typed);
    const auto after = field_when([&](const auto& f) { return f.value == typed; });
    ASSERT_TRUE(after);
    EXPECT_EQ(mcp::typed::Verdict(mcp::typed::Same{}), mcp::typed::verdict(*before, typed, *after));
}

TEST_F(AgentDesktopTest, TypedTextCutShortDiffers) {
    ASSERT_TRUE(start({"--max-length", "10"}));
    const auto before = field_when([](const auto& f) { return f.name == "Name"; });
    ASSERT_TRUE(before);
    host_text(U"hello world", "text hello worl");
    const auto after = field_when([](const auto& f) { return f.value == "hello worl"; });
    ASSERT_TRUE(after);
    EXPECT_EQ(mcp::typed::Verdict(mcp::typed::Differs{"hello world", "hello worl"}),
              mcp::typed::verdict(*before, "hello world", *after));
}

TEST_F(AgentDesktopTest, TypedTextInAPasswordIsNotChecked) {
    ASSERT_TRUE(start({"--focus", "password"}));
    const auto before = field_when([](const auto& f) { return f.name == "Password"; });
    ASSERT_TRUE(before);
    const mcp::typed::Unchecked unread{"a password field: its text is not read"};
    EXPECT_EQ(unread.reason, mcp::typed::unchecked(*before, "abc"));
    auto poster = platform::make_x11_input_poster(desktop_->display());
    for (const char c : std::string("abc")) poster->text(static_cast<uint32_t>(c));
    poster->session_end();
    const auto after = field_when([](const auto& f) { return f.name == "Password"; });
    ASSERT_TRUE(after);
    EXPECT_EQ(mcp::typed::Verdict(unread), mcp::typed::verdict(*before, "abc", *after));
}

TEST(NoBus, DeniedWithoutAnAccessibilityBus) {
    auto a11y = platform::linux_accessibility();
    EXPECT_FALSE(a11y->focused_field(getpid(), kCallMs));
    const Export e = export_tree(getpid());
    EXPECT_EQ(platform::WindowWalk::denied, e.walk);
    EXPECT_EQ("1\tdenied\t1280x1024\t0\t-\tagent_window\tAgent test\n", e.text);
}

}  // namespace
