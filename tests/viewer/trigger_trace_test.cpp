// The trigger trace: which readings get a line and what it says, where its file goes and how it
// is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ac_trace.h"
#include "support/temp_dir.h"

namespace {

using desk::TriggerTrace;

platform::ControllerReading triggers(double lt, double rt) {
    platform::ControllerReading r;
    r.left_trigger = lt;
    r.right_trigger = rt;
    return r;
}

// One tracer takes the rows in order. Both the spacing and the movement are judged against the
// last reading that got a line, not the last one seen: the refused 0.5 at 1010 still counts as a
// move at 1025, which is 25 ms after the line at 1000.
TEST(TriggerTrace, OnlyMovedTriggersSpacedOutWithinTheFirstTwoMinutes) {
    struct Row {
        uint64_t ms;
        double lt, rt;
        bool traced;
    };
    const Row rows[] = {
        {1000, 0, 0, true},       // the first reading
        {1010, 0.5, 0, false},    // too soon
        {1024, 0.5, 0, false},    // 24 ms is not more than 24 ms
        {1025, 0.5, 0, true},     //
        {1100, 0.5, 0, false},    // nothing moved
        {1200, 0.5, 0.25, true},  //
        {121000, 1, 1, true},     // two minutes after the first line
        {121100, 0, 0, false},    // later than that
    };
    TriggerTrace trace;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ms);
        const auto reading = triggers(r.lt, r.rt);
        EXPECT_EQ(r.traced, trace.line(r.ms, &reading, "Pad").has_value());
    }
}

// Readings 25 ms apart that flip between 0 and 1 pass the spacing and movement rules, and the last
// comes at 2999 x 25 = 74975 ms, inside the two minutes. Only the line limit can stop them.
TEST(TriggerTrace, AtMost2400Lines) {
    TriggerTrace trace;
    int lines = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto reading = triggers(i % 2, 0);
        lines += trace.line(uint64_t(i) * 25, &reading, "Pad").has_value() ? 1 : 0;
    }
    EXPECT_EQ(TriggerTrace::kMostLines, lines);
}

// Half of 255 is 127.5 and is expected as byte 128. A null reading still yields a line, ending in
// controller=none; it needs its own tracer so that it counts as a first reading.
TEST(TriggerTrace, TheLineSaysWhatTheTriggersRead) {
    TriggerTrace trace;
    const auto reading = triggers(0.5, 1.0);
    EXPECT_EQ(
        "[DEBUG-trigger-20261103] stage=raw ms=1000 raw_lt=0.500000 raw_rt=1.000000 byte_lt=128 "
        "byte_rt=255 analog_lt=1 analog_rt=1 pressed_lt=1 pressed_rt=1 profile=Xbox Controller "
        "api=trigger-probe extended{lt=0.500000/a1 rt=1.000000/a1} logical{unavailable} "
        "unmapped{unavailable}\n",
        trace.line(1000, &reading, "Xbox Controller").value_or("(none)"));
    TriggerTrace none;
    EXPECT_EQ(
        "[DEBUG-trigger-20261103] stage=raw ms=5 raw_lt=0.000000 raw_rt=0.000000 byte_lt=0 "
        "byte_rt=0 analog_lt=0 analog_rt=0 pressed_lt=0 pressed_rt=0 profile=none "
        "api=trigger-probe controller=none\n",
        none.line(5, nullptr, "none").value_or("(none)"));
}

// Sets an environment variable for one scope (unset when null) and puts it back after.
class EnvScope {
  public:
    // The old value is copied before the change, since setenv or unsetenv may invalidate the
    // pointer that getenv returned.
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvScope() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    // Kept as a bare pointer, so the name must outlive the scope; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(TriggerTraceFile, TheDataFolderHoldsIt) {
    // An absolute XDG_DATA_HOME wins, a relative or unset one falls back to HOME, and with neither
    // the path is empty.
    struct Row {
        const char* data;
        const char* home;
        std::string path;
    };
    const Row rows[] = {
        {"/d", "/h", "/d/app.halvane.desktop/engine/input-trace.log"},
        {"relative", "/h", "/h/.local/share/app.halvane.desktop/engine/input-trace.log"},
        {nullptr, "/h", "/h/.local/share/app.halvane.desktop/engine/input-trace.log"},
        {nullptr, nullptr, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EnvScope data("XDG_DATA_HOME", r.data), home("HOME", r.home);
        EXPECT_EQ(r.path, desk::trigger_trace_path());
    }
}

TEST(TriggerTraceFile, ItsFoldersAreMadeAndItIsAppendedToForTheOwnerOnly) {
    test_support::TempDir dir("trace");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/data/app.halvane.desktop/engine/input-trace.log";
    {
        // The inner block closes the first file, so the second must open an existing one and add
        // to it without truncating.
        desk::TraceFile file(path);
        ASSERT_TRUE(file.append("one\n"));
        ASSERT_TRUE(file.append("two\n"));
    }
    desk::TraceFile again(path);
    ASSERT_TRUE(again.append("three\n"));
    // The second TraceFile is still open here, so its text has to reach the file during append,
    // not at destruction.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("one\ntwo\nthree\n", text.str());
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The outermost folder made is checked too: missing parents are also created for the owner
    // alone.
    ASSERT_EQ(0, stat((dir.path() + "/data").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    desk::TraceFile nowhere("relative/input-trace.log");
    EXPECT_FALSE(nowhere.append("x\n"));
}

}  // namespace
