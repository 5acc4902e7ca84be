/*
 * Checks writing a file in one step, so that a reader finds either the old contents or the new and
 * a failure leaves the old. Each test works in its own temporary folder and counts the folder's
 * entries afterwards, since a forgotten temporary file would show up as one too many. The later
 * tests compare two ways of writing: a store's file becomes owner-only and replaces a link at its
 * path, while a user's file keeps its permissions and is written through links.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_rights.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
  protected:
    // The folder is checked here because a fatal check cannot be used in a constructor.
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
    }
    // A file that cannot be opened reads as empty text, so comparisons with real contents also
    // prove that the file exists.
    std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    test_support::TempDir tmp_{"halvane-atomic"};
    fs::path dir_;
};

TEST_F(AtomicFile, ReplacesWholeFileOwnerOnlyAndLeavesNoTemporary) {
    const std::string path = dir_ / "store.json";
    std::string error;
    ASSERT_TRUE(base::write_file_atomic(path, "first", &error)) << error;
    ASSERT_TRUE(base::write_file_atomic(path, "second, longer", &error)) << error;
    EXPECT_EQ(read(path), "second, longer");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only store.json may be there; a leftover temporary would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, FailureKeepsTheOldContents) {
    const std::string path = dir_ / "store.json";
    ASSERT_TRUE(base::write_file_atomic(path, "kept", nullptr));
    // A directory where the file should go cannot be replaced by a rename.
    const std::string blocked = dir_ / "blocked";
    fs::create_directory(blocked);
    // The child keeps the folder from being empty, so it cannot simply be removed to make room.
    fs::create_directory(fs::path(blocked) / "child");
    std::string error;
    EXPECT_FALSE(base::write_file_atomic(blocked, "new", &error));
    EXPECT_FALSE(error.empty());
    // A missing parent folder is an error and is not created. The error pointer may be null on
    // failure too.
    EXPECT_FALSE(base::write_file_atomic((dir_ / "missing" / "x").string(), "new", nullptr));
    EXPECT_EQ(read(path), "kept");
    // The two entries are store.json and the blocked folder, so the failed writes cleaned up after
    // themselves.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(AtomicFile, NewFileNeverReplacesOne) {
    const std::string path = dir_ / "copy";
    // Starts as true, so the false below proves that the call sets it on success.
    bool exists = true;
    std::string error;
    ASSERT_TRUE(base::write_file_new(path, "first", &error, &exists)) << error;
    EXPECT_FALSE(exists);
    EXPECT_FALSE(base::write_file_new(path, "second", &error, &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(read(path), "first");
    // This failure has another cause than a taken name, and exists is set back to false so that a
    // caller can tell the two apart.
    EXPECT_FALSE(base::write_file_new((dir_ / "missing" / "x").string(), "x", &error, &exists));
    EXPECT_FALSE(exists);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace

namespace {

// lstat describes a link itself and not its target, which the link tests rely on. A missing path
// gives 0, which matches no file type.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

constexpr auto kUsers = base::Keep::mode_and_links;

TEST_F(AtomicFile, UsersFileKeepsItsPermissionsWithoutSetIdBitsAStoreDoesNot) {
    struct Case {
        const char* name;
        base::Keep keep;
        // Octal modes before and after the write. In the third case 06755 with the sticky bit
        // loses all three special bits and ends as 0755; a store's 0644 is narrowed to 0600.
        mode_t before, after;
    } const cases[] = {{"readable by all", kUsers, 0644, 0644},
                       {"group writable", kUsers, 0660, 0660},
                       {"set-id and sticky dropped", kUsers, 06755 | S_ISVTX, 0755},
                       {"a store stays owner-only", base::Keep::nothing, 0644, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / "codes.txt";
        ASSERT_TRUE(base::write_file_atomic(path, "old", nullptr));
        // chmod is not narrowed by the process's umask, so the file has exactly the mode of the
        // case.
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        std::string error;
        ASSERT_TRUE(base::write_file_atomic(path, "new", &error, c.keep)) << error;
        EXPECT_EQ(read(path), "new");
        // The mask 07777 takes in the set-id and sticky bits; 0777 would hide them if they were
        // kept.
        EXPECT_EQ(mode_of(path) & 07777, c.after);
        // Removed so that the next case does not start from this one's mode.
        fs::remove(path);
    }
}

TEST_F(AtomicFile, UsersFileIsWrittenThroughSymbolicLinksAStoreReplacesTheLink) {
    fs::create_directory(dir_ / "real");
    const std::string target = dir_ / "real" / "codes.txt";
    ASSERT_TRUE(base::write_file_atomic(target, "old", nullptr));
    // A mode other than the default 0600, so the check below can tell a kept mode from a fresh
    // one.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A relative link to a relative link: each counts from its own folder.
    fs::create_symlink("real/codes.txt", dir_ / "inner");
    fs::create_directory(dir_ / "outer");
    // Followed from outer, this leads to inner, and inner, counted from the top folder, leads to
    // real/codes.txt. Resolving either from the wrong folder would miss the file.
    fs::create_symlink("../inner", dir_ / "outer" / "link");
    const std::string link = dir_ / "outer" / "link";
    std::string error;
    ASSERT_TRUE(base::write_file_atomic(link, "through", &error, kUsers)) << error;
    // Both links must still be links: the write replaces the file at the end of the chain and no
    // step on the way.
    EXPECT_TRUE(S_ISLNK(mode_of(link)));
    EXPECT_TRUE(S_ISLNK(mode_of(dir_ / "inner")));
    EXPECT_EQ(read(target), "through");
    EXPECT_EQ(mode_of(target) & 0777, 0640u);
    // No temporary is left beside the link or the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "outer"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
    // A dangling link makes its target, owner-only; a loop of links is refused.
    fs::create_symlink("real/new.txt", dir_ / "dangling");
    ASSERT_TRUE(base::write_file_atomic(dir_ / "dangling", "fresh", &error, kUsers)) << error;
    EXPECT_EQ(read(dir_ / "real" / "new.txt"), "fresh");
    // There was no earlier file to take a mode from, so the owner-only default applies.
    EXPECT_EQ(mode_of(dir_ / "real" / "new.txt") & 0777, 0600u);
    // The link names itself, so following it never reaches a file.
    fs::create_symlink("loop", dir_ / "loop");
    EXPECT_FALSE(base::write_file_atomic(dir_ / "loop", "x", &error, kUsers));
    EXPECT_TRUE(S_ISLNK(mode_of(dir_ / "loop")));
    // A store's own path: the link itself is replaced, its target untouched.
    ASSERT_TRUE(base::write_file_atomic(dir_ / "inner", "store", &error)) << error;
    // With no keep argument the path is treated as a store's and the link is not followed.
    EXPECT_TRUE(S_ISREG(mode_of(dir_ / "inner")));
    EXPECT_EQ(read(dir_ / "inner"), "store");
    EXPECT_EQ(read(target), "through");
}

TEST_F(AtomicFile, ReadOnlyFolderKeepsTheOldFile) {
    fs::create_directory(dir_ / "ro");
    const std::string path = dir_ / "ro" / "codes.txt";
    ASSERT_TRUE(base::write_file_atomic(path, "old", nullptr));
    // Without write permission on the folder no temporary can be made in it, nor a rename done,
    // whatever the mode of the file itself.
    ASSERT_EQ(::chmod((dir_ / "ro").c_str(), 0500), 0);
    {
        // Permission bits do not stop a root process, so the write is tried within this object's
        // scope for the refusal to show under root as well.
        test_support::OrdinaryFileRights as_user;
        EXPECT_FALSE(base::write_file_atomic(path, "new", nullptr, kUsers));
    }
    // Gives back write permission, without which the folder's contents could not be removed later.
    ASSERT_EQ(::chmod((dir_ / "ro").c_str(), 0700), 0);
    EXPECT_EQ(read(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "ro"), fs::directory_iterator()), 1);
}

}  // namespace
