/*
 * Runs the journal against real files in a temporary folder, and checks its line format and the
 * masking of typed text on values alone. An entry goes through record into agents.log as one JSON
 * line, and recent reads lines back, oldest first. Once the file has reached the cap, record first
 * moves it to agents.log.1 and shifts the older ones up to .4, while prune removes rotated files
 * by age. The file tests share a fixture that gives each test its own folder, so they do not see
 * each other's files.
 */
#include "mcp/journal.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "file_text.h"
#include "support/temp_dir.h"

namespace {

using mcp::journal::Entry;
using mcp::journal::Journal;
using nlohmann::json;
namespace fs = std::filesystem;

using test_support::get;
using test_support::put;

// Filled by position: the {} after the action is the summary and the last one is ms. Both stay
// empty, so the line leaves them out until a test sets them.
Entry entry(std::string action) {
    return {"2026-03-07 09.05.00",
            "claude-code",
            "Kate's Mac",
            "s1",
            std::move(action),
            {},
            json::object(),
            "ok",
            {}};
}

TEST(JournalLine, FixedKeyOrderAndOptionalMembers) {
    Entry e = entry("type");
    // The keys are given unsorted. The JSON object sorts them at both levels, so b comes before
    // method and a before z, while the outer keys keep the journal's own order. The newline in the
    // text must come out escaped, or one entry would take two lines.
    e.args = {{"text", "héllo\n"}, {"method", "unicode"}, {"b", {{"z", 1}, {"a", 2}}}};
    EXPECT_EQ(
        mcp::journal::line_of(e),
        R"({"t":"2026-03-07 09.05.00","client":"claude-code","computer":"Kate's Mac","session":"s1",)"
        R"("action":"type","args":{"b":{"a":2,"z":1},"method":"unicode","text":"héllo\n"},"result":"ok"})");
    e.summary = "types the name";
    e.ms = 120;
    e.args = json::array({1});
    EXPECT_EQ(
        mcp::journal::line_of(e),
        R"({"t":"2026-03-07 09.05.00","client":"claude-code","computer":"Kate's Mac","session":"s1",)"
        R"("action":"type","summary":"types the name","args":[1],"result":"ok","ms":120})");
}

TEST(JournalMask, HidesTypedTextOnly) {
    struct Case {
        const char* name;
        const char* action;
        json args;
        bool full_log;
        json want;
    };
    // For type and clipboard_write a top-level text becomes three bullets whatever its type or
    // length, so neither the five letters of hello nor the number 5 shows through. With the full
    // log on it stays as typed.
    const Case cases[] = {
        {"type",
         "type",
         {{"text", "hello"}, {"method", "unicode"}},
         false,
         {{"method", "unicode"}, {"text", "\u2022\u2022\u2022"}}},
        {"full log", "type", {{"text", "hello"}}, true, {{"text", "hello"}}},
        {"clipboard write, any value",
         "clipboard_write",
         {{"text", 5}},
         false,
         {{"text", "\u2022\u2022\u2022"}}},
        {"other action", "key", {{"text", "x"}}, false, {{"text", "x"}}},
        {"no text key", "type", {{"keys", "x"}}, false, {{"keys", "x"}}},
        {"array", "type", json::array({"text"}), false, json::array({"text"})},
        {"nested text stays", "type", {{"o", {{"text", "x"}}}}, false, {{"o", {{"text", "x"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp::journal::mask(c.action, c.args, c.full_log), c.want);
    }
}

class JournalFiles : public ::testing::Test {
  protected:
    // The fixture does not create this folder: a test makes it, or leaves that to record.
    fs::path folder() const { return fs::path(dir_.path()) / "logs"; }
    fs::path file(const std::string& name) const { return folder() / name; }
    test_support::TempDir dir_;
};

TEST_F(JournalFiles, CreatesPrivateFileAndAppends) {
    Journal j(folder());
    j.record(entry("a"));
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // The mask drops the file type bits and keeps all permission bits, set-id and sticky ones
    // included.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(file("agents.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Kept to tell an append from a new file put under the same name.
    const ino_t inode = st.st_ino;

    ::chmod(file("agents.log").c_str(), 0644);  // a file left readable by an older version
    // Has to bring an existing file back to 0600, not just set the mode when creating one.
    j.record(entry("b"));
    ASSERT_EQ(::stat(file("agents.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);  // the same file, appended to
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const auto lines = j.recent(10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["action"], "a");
    EXPECT_EQ(lines[1]["action"], "b");
}

TEST_F(JournalFiles, RotatesAtExactlyTheCap) {
    fs::create_directories(folder());
    const std::string line = mcp::journal::line_of(entry("old")) + "\n";
    Journal j(folder(), 4 * line.size());
    // Three lines and one byte less than a fourth make 4 * size - 1. The size is tested before the
    // write, so the next record is still appended and takes the file past the cap.
    put(file("agents.log"), line + line + line + std::string(line.size() - 1, ' '));
    j.record(entry("x"));  // one byte under the cap: no rotation
    EXPECT_FALSE(fs::exists(file("agents.log.1")));
    EXPECT_GT(fs::file_size(file("agents.log")), 4 * line.size());

    for (int n = 1; n <= 4; ++n)
        put(file("agents.log." + std::to_string(n)), "gen" + std::to_string(n) + "\n");
    // gen4 is dropped, gen3 moves to .4 and so on down, and the file holding x becomes .1. Moving
    // has to start at the highest number, or a file would overwrite its neighbour before that was
    // moved.
    j.record(entry("y"));  // past the cap: rotate first
    EXPECT_EQ(get(file("agents.log.4")), "gen3\n");
    EXPECT_EQ(get(file("agents.log.3")), "gen2\n");
    EXPECT_EQ(get(file("agents.log.2")), "gen1\n");
    EXPECT_NE(get(file("agents.log.1")).find("\"x\""), std::string::npos);
    EXPECT_EQ(get(file("agents.log")), mcp::journal::line_of(entry("y")) + "\n");
}

TEST_F(JournalFiles, RotatesAtTheRealCap) {
    fs::create_directories(folder());
    Journal j(folder());
    put(file("agents.log"), "");
    // Growing a file this way fills it with zero bytes, so the cap is reached without writing that
    // much text.
    fs::resize_file(file("agents.log"), Journal::kCap - 1);
    j.record(entry("a"));
    EXPECT_FALSE(fs::exists(file("agents.log.1")));
    // Cuts the file back to exactly the cap, which the first record had passed; being equal is
    // enough to rotate.
    fs::resize_file(file("agents.log"), Journal::kCap);
    j.record(entry("b"));
    EXPECT_EQ(fs::file_size(file("agents.log.1")), Journal::kCap);
    EXPECT_EQ(j.recent(1).at(0)["action"], "b");
}

TEST_F(JournalFiles, RecentReadsNewestRotationThenCurrent) {
    fs::create_directories(folder());
    // Not read: n 0 is missing even from the answer to recent(100).
    put(file("agents.log.2"), "{\"n\":0}\n");
    put(file("agents.log.1"), "{\"n\":1}\n{\"n\":2}\r\n{\"n\":3}\n");
    // The lone { and the blank line are skipped, 42 is kept as valid JSON though it is no object,
    // and the last line counts without its newline. The newest five are therefore 3, 4, 42, 5, 6;
    // with 1 and 2 from the rotation there are seven.
    put(file("agents.log"), "{\"n\":4}\n{\n\n42\n{\"n\":5}\n{\"n\":6}");
    Journal j(folder());
    EXPECT_TRUE(j.recent(0).empty());
    const auto five = j.recent(5);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[0], json({{"n", 3}}));
    EXPECT_EQ(five[1], json({{"n", 4}}));
    EXPECT_EQ(five[2], json(42));
    EXPECT_EQ(five[4], json({{"n", 6}}));
    EXPECT_EQ(j.recent(100).size(), 7u);

    // The readable line before the bad byte is lost too, which leaves 4, 42, 5 and 6.
    put(file("agents.log.1"), "{\"n\":1}\n\xff\n");  // not UTF-8 as a whole: skipped
    EXPECT_EQ(j.recent(100).size(), 4u);
}

TEST_F(JournalFiles, PrunesRotationsOlderThanNinetyDays) {
    fs::create_directories(folder());
    base::ManualClock clock;
    const auto now = static_cast<int64_t>(clock.wall_us() / 1'000'000);
    // Ages in seconds of the files .1 to .4. A file goes when its age is greater than
    // kKeepSeconds, and -10 puts its time ahead of now.
    const int64_t ages[] = {Journal::kKeepSeconds, Journal::kKeepSeconds + 1, -10,
                            Journal::kKeepSeconds + 100};
    for (int n = 1; n <= 4; ++n) {
        const fs::path f = file("agents.log." + std::to_string(n));
        put(f, "x\n");
        // utimes takes the access time first, then the modification time. Access is now for all
        // four, so the modification time must be what decides.
        const timeval times[2] = {{now, 0}, {now - ages[n - 1], 0}};
        ASSERT_EQ(::utimes(f.c_str(), times), 0);
    }
    put(file("agents.log"), "x\n");
    const timeval old[2] = {{0, 0}, {0, 0}};
    ::utimes(file("agents.log").c_str(), old);
    Journal j(folder());
    j.prune(now);
    EXPECT_TRUE(fs::exists(file("agents.log.1")));   // exactly 90 days
    EXPECT_FALSE(fs::exists(file("agents.log.2")));  // one second more
    EXPECT_TRUE(fs::exists(file("agents.log.3")));   // in the future
    EXPECT_FALSE(fs::exists(file("agents.log.4")));
    EXPECT_TRUE(fs::exists(file("agents.log")));  // the current file is never pruned
}

TEST_F(JournalFiles, UnwritableFolderLosesEntrySilently) {
    // A plain file at the folder's path makes creating the folder fail for root as well, which
    // permission bits would not. record must not throw, and recent then has nothing to give.
    put(fs::path(dir_.path()) / "logs", "a file, not a folder");
    Journal j(folder());
    j.record(entry("a"));
    EXPECT_TRUE(j.recent(10).empty());
}

}  // namespace
