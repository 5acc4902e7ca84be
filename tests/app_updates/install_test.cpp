// Installing archives made with tar: a good one moves current; every unsafe or incomplete one
// is refused whole, leaving current and the versions folder as they were.
#include "app/updates/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "signer.h"

namespace {

namespace fs = std::filesystem;

// Packs a freshly built folder with tar, hands the bytes to updates::install_archive and then
// looks at the `current` link and the versions folder under a root of its own. The first test
// installs a good archive before the bad ones, so each refusal has an earlier state to preserve.
// The second starts from an empty root, where a refusal must leave no link and no version behind.
class Install : public ::testing::Test {
  protected:
    // A tar.gz of the folder `tree` (made by `build` inside it).
    std::string archive(const std::function<void(const fs::path&)>& build) {
        // Counting up gives each call its own folder, tree1, tree2 and so on, so nothing built for
        // one case slips into the next archive.
        const fs::path tree = fs::path(dir_.path()) / ("tree" + std::to_string(++made_));
        fs::create_directories(tree);
        build(tree);
        const std::string out = tree.string() + ".tar.gz";
        const std::string cmd = "tar -C " + tree.string() + " -czf " + out + " . >/dev/null 2>&1";
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return updates_test::slurp(out);
    }
    static void program(const fs::path& tree) {
        fs::create_directories(tree / "bin");
        std::ofstream(tree / "bin" / "brellix-desktop") << "#!/bin/sh\necho new\n";
        // 04755 is rwxr-xr-x plus the set-user-ID bit, so a good install has something to strip.
        fs::permissions(tree / "bin" / "brellix-desktop", fs::perms(04755));
    }
    // Nothing returned means installed; a string means refused, which is why the tests check
    // refusals with EXPECT_TRUE.
    std::optional<std::string> install(const std::string& version, const std::string& bytes) {
        return updates::install_archive(root_, version,
                                        {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    std::vector<std::string> versions() const {
        std::vector<std::string> names;
        // The iterator throws when the versions folder is missing, and its order is unspecified,
        // hence the sort before comparing.
        for (const auto& e : fs::directory_iterator(root_ + "/versions")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::TempDir dir_{"halvane-install"};
    std::string root_ = dir_.path() + "/root";
    int made_ = 0;
};

TEST_F(Install, GoodArchiveMovesCurrentUnsafeOnesChangeNothing) {
    ASSERT_EQ(install("2.0.0", archive(program)), std::nullopt);
    // read_symlink gives the link's stored text, so this also requires a relative target.
    EXPECT_EQ(fs::read_symlink(root_ + "/current"), "versions/2.0.0");
    const auto installed = fs::status(root_ + "/current/bin/brellix-desktop").permissions();
    EXPECT_EQ(installed & fs::perms::set_uid, fs::perms::none);
    EXPECT_NE(installed & fs::perms::owner_exec, fs::perms::none);

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> build;
        // Making a device node needs privileges. Without them mknod fails, the tree stays a good
        // one, and the expected refusal would not come.
        bool skip_unless_root = false;
    } const cases[] = {
        {"no program", [](const fs::path& t) { fs::create_directories(t / "lib"); }},
        {"an outward symlink", [](const fs::path& t) { program(t); fs::create_symlink("/etc/passwd", t / "lib"); }},
        {"a symlink inside", [](const fs::path& t) { program(t); fs::create_symlink("bin", t / "b"); }},
        {"a hard link", [](const fs::path& t) { program(t); fs::create_hard_link(t / "bin" / "brellix-desktop", t / "again"); }},
        {"a pipe", [](const fs::path& t) { program(t); ::mkfifo((t / "fifo").c_str(), 0600); }},
        {"a device node", [](const fs::path& t) { program(t); ::mknod((t / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.skip_unless_root && ::geteuid() != 0) continue;
        // Apart from the first case each tree holds a valid program, so the extra entry alone must
        // cause the refusal.
        EXPECT_TRUE(install("3.0.0", archive(c.build)));
        EXPECT_EQ(fs::read_symlink(root_ + "/current"), "versions/2.0.0");
        EXPECT_EQ(versions(), std::vector<std::string>{"2.0.0"});
    }
    // Not an archive at all, and a version that cannot name a folder.
    EXPECT_TRUE(install("3.0.0", "not a tar.gz"));
    // The archive is good here and in the next call, so the refusal can come from the version
    // alone.
    EXPECT_TRUE(install("../x", archive(program)));
    EXPECT_TRUE(install("", archive(program)));
    EXPECT_EQ(versions(), std::vector<std::string>{"2.0.0"});
    EXPECT_EQ(fs::read_symlink(root_ + "/current"), "versions/2.0.0");
}

TEST_F(Install, EntriesThatLeaveTheFolderAreRefused) {
    // tar writes ".." and absolute names only when asked; build such archives with its -P and
    // --transform.
    const fs::path tree = fs::path(dir_.path()) / "escape";
    program(tree);
    std::ofstream(tree / "evil") << "x";
    // Packing "." names the member "./evil". The first rule turns it into "../evil", which from a
    // folder directly under versions would land at versions/evil; the second makes the name
    // absolute.
    for (const char* transform : {"s,^./evil,../evil,", "s,^./evil,/tmp/halvane-evil,"}) {
        SCOPED_TRACE(transform);
        const std::string out = tree.string() + ".tar.gz";
        const std::string cmd = "tar -C " + tree.string() + " -P --transform '" + transform +
                                "' -czf " + out + " . >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_TRUE(install("4.0.0", updates_test::slurp(out)));
        EXPECT_FALSE(fs::exists(root_ + "/versions/evil"));
        EXPECT_FALSE(fs::exists("/tmp/halvane-evil"));
        EXPECT_FALSE(fs::exists(root_ + "/current"));
        EXPECT_TRUE(versions().empty());
    }
}

}  // namespace
