// The binding's small services: state folders, C strings, engine fields, the clock text and the
// log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "engine/native/folders.h"
#include "engine/native/locked.h"
#include "engine/native/log.h"
#include "engine/native/now.h"
#include "engine/native/text.h"
#include "fake_app.h"
#include "support/temp_dir.h"

namespace {

// Runs the binding's helpers on temporary folders and in-memory strings, and reads files and modes
// back from disk to confirm what a call reported. mode_of masks off the file type bits and gives 0
// for a path that stat cannot reach, so a missing file fails a comparison with 0700 or 0600. The
// two log tests share a sequence: set XDG_STATE_HOME, let system_folders read it, unset it, then
// call start_log before log_as. The returned folders keep the temporary path after the variable is
// gone.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(StateDir, MadeOwnerOnlyOnceAndFoundAgain) {
    test_support::TempDir root("halvane-state");
    // The "deep" level does not exist yet, so state_dir has to create the whole chain and not just
    // the last folder.
    const auto folders = apptest::folders_under(root.path() + "/deep");
    const auto first = engine::state_dir(folders, "host");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), root.path() + "/deep/data/engine/host");
    // Parents are checked too: if just the last folder got its mode explicitly, the ones above
    // would be left to the umask.
    for (const char* made :
         {"/deep", "/deep/data", "/deep/data/engine", "/deep/data/engine/host"}) {
        EXPECT_EQ(mode_of(root.path() + made), 0700u) << made;
    }
    const auto second = engine::state_dir(folders, "host");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), first.value());

    shell::Folders unresolved = folders;
    unresolved.data = shell::Folder::failed("the home folder is unknown");
    const auto failed = engine::state_dir(unresolved, "host");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the home folder is unknown");

    // With a regular file in the place of a parent folder, nothing can be created below it, and
    // the call has to report that.
    std::ofstream(root.sub("file")) << "x";
    const auto blocked = engine::state_dir(apptest::folders_under(root.sub("file")), "viewer");
    EXPECT_FALSE(blocked.ok());
}

TEST(CText, PathsKeepTheirBytesAndFieldsAreRepaired) {
    // The byte e9 is a Latin-1 letter and not valid UTF-8 here. Repairing it would name a
    // different folder.
    const std::string latin1 = "/home/ann/caf\xe9";
    const auto path = engine::c_path(latin1);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), latin1);  // the engine opens the very folder the binding reads
    // The length of 4 keeps the NUL inside the string. As a C string it would end at "/a", another
    // path, so c_path refuses it.
    const auto nul = engine::c_path(std::string("/a\0b", 4));
    EXPECT_FALSE(nul.ok());

    // A field filled to its last byte has no terminator, so text must stop at the array's bound,
    // here after 4 characters.
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(engine::text(full), "abcd");
    const char cut[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
    EXPECT_EQ(engine::text(cut), "ab");
    const char bad[4] = {'a', '\xff', 'b', '\0'};
    // ff cannot occur in UTF-8 and becomes U+FFFD, the bytes ef bf bd. The expected literal is
    // split because "\xbdb" would be read as one long hex escape.
    EXPECT_EQ(engine::text(bad),
              "a\xef\xbf\xbd"
              "b");

    engine::CStrings owned;
    const auto a = owned.add("rendezvous.example");
    const auto b = owned.add(latin1);
    ASSERT_TRUE(a.ok() && b.ok());
    // The 14 bytes of latin1 fit the buffer many string classes keep inside the object, so storage
    // that moved its strings while growing would leave b dangling.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(owned.add("more").ok());  // addresses stay put
    EXPECT_STREQ(a.value(), "rendezvous.example");
    EXPECT_EQ(std::string(b.value()), latin1);
    EXPECT_FALSE(owned.add(std::string("p\0w", 3)).ok());
    // Pointers handed out before the move have to stay valid under the new owner.
    engine::CStrings moved = std::move(owned);
    EXPECT_STREQ(a.value(), "rendezvous.example");
}

TEST(SetOnce, TheFirstValueStays) {
    engine::SetOnce<std::string> key;
    EXPECT_EQ(key.get(), nullptr);
    EXPECT_TRUE(key.set("first"));
    EXPECT_FALSE(key.set("second"));
    ASSERT_NE(key.get(), nullptr);
    EXPECT_EQ(*key.get(), "first");
}

TEST(NowIso, IsUtcInWholeSeconds) {
    EXPECT_TRUE(
        std::regex_match(engine::now_iso(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_GT(engine::unix_now(), 1'700'000'000u);
    EXPECT_EQ(engine::fill("settings not saved: {}", {"disk full"}),
              "settings not saved: disk full");
    // With fewer values than holes, the remaining holes stay in the text as they are.
    EXPECT_EQ(engine::fill("{} and {}", {"one"}), "one and {}");
}

TEST(EngineLog, StartsInTheStateFolderOwnerOnly) {
    test_support::TempDir root("halvane-log");
    ASSERT_EQ(::setenv("XDG_STATE_HOME", root.path().c_str(), 1), 0);
    const auto folders = shell::system_folders();
    ::unsetenv("XDG_STATE_HOME");
    const std::string folder = root.path() + "/app.halvane.desktop";
    const std::string log = folder + "/engine.log";
    ASSERT_EQ(folders.log.path, folder);

    engine::start_log(folders);
    // The 13 bytes are "with", one NUL and "out NULs". Dropping the NUL joins them to "without
    // NULs", which is searched for below.
    engine::log_as("app", std::string("with\0out NULs", 13));
    std::string text = test_support::read_file(log);
    EXPECT_NE(text.find(engine::log_header()), std::string::npos) << text;
    EXPECT_TRUE(std::regex_match(engine::log_header(),
                                 std::regex(R"(Halvane \d+\.\d+\.\d+ on linux x86_64)")));
    EXPECT_NE(text.find("without NULs"), std::string::npos) << text;
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);

    // A log over 2 MiB starts anew at the next start.
    std::ofstream(log, std::ios::app) << std::string(2 * 1024 * 1024 + 1, 'x');
    engine::start_log(folders);
    text = test_support::read_file(log);
    // The file held more than 2,097,152 bytes before this start, so a size under 1000 shows that
    // the old content was not carried over.
    EXPECT_LT(text.size(), 1000u);
    EXPECT_EQ(text.find('x' + std::string(100, 'x')), std::string::npos);
    EXPECT_NE(text.find(engine::log_header()), std::string::npos);
}

TEST(EngineLog, OneCallWritesOneLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string line;
    };
    // Line feed and carriage return get their short escapes, other control bytes get \x and two
    // hex digits, so a tab (09) becomes \x09. NUL is left out instead of escaped, and bytes of
    // valid UTF-8 pass unchanged.
    const Case cases[] = {
        {"plain", "settings not saved", "settings not saved"},
        {"line feed", "a\nb", "a\\nb"},
        {"carriage return", "a\rb", "a\\rb"},
        {"tab and escape", "a\tb\x1b[0m", "a\\x09b\\x1b[0m"},
        {"delete", "a\x7f", "a\\x7f"},
        {"NUL left out", std::string("a\0b", 3), "ab"},
        {"UTF-8 kept", "Привет, 你好", "Привет, 你好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine::one_line(c.text), c.line);
    }

    test_support::TempDir root("halvane-log-line");
    ASSERT_EQ(::setenv("XDG_STATE_HOME", root.path().c_str(), 1), 0);
    const auto folders = shell::system_folders();
    ::unsetenv("XDG_STATE_HOME");
    engine::start_log(folders);
    const std::string log = folders.log.path + "/engine.log";
    const std::string start = test_support::read_file(log);
    // Starting the log writes lines of its own, so the test compares the count before and after
    // instead of expecting a fixed number.
    const size_t before = std::count(start.begin(), start.end(), '\n');
    // The second half imitates a log line with its own time and source. Once the line feed is
    // escaped it stays inside the "web" entry.
    engine::log_as("web", "page says\n12:00:00.000 app    forged");
    const std::string text = test_support::read_file(log);
    EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), before + 1) << text;
    EXPECT_NE(text.find("page says\\n12:00:00.000 app    forged"), std::string::npos) << text;
}

}  // namespace
