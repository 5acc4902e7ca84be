// Where saves write: destination splitting, free names, exclusive creation and the final move.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fx_save_fake.h"
#include "fx_save_fs.h"
#include "support/temp_dir.h"

namespace {

using namespace zn::fx;
using fxtest::put;
using fxtest::slurp;

// Pins down the naming and placing steps of a save by running each helper on real files in a
// temporary folder. A name is claimed by creating its ".part", data goes into that, and the final
// move gives it the first free name, so the tests check what is on disk as well as the returned
// codes. The raw rename is handed in as a function pointer that reports through errno, which lets
// the tests play file systems that refuse it. The presence check uses lstat, so a symbolic link
// counts as present even when its target is gone.
bool there(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

TEST(FxSaveNames, NumberedVariants) {
    struct Case {
        const char* name;
        bool folder;
        int n;
        const char* want;
    };
    // The number goes before the last dot, except for folders and for names whose only dot is the
    // first character. So the file ".config.json" becomes ".config 2.json", while the folder
    // "photos.2024" becomes "photos.2024 2".
    const Case cases[] = {
        {"a.txt", false, 3, "a 3.txt"},
        {"archive.tar.gz", false, 2, "archive.tar 2.gz"},
        {".profile", false, 2, ".profile 2"},
        {".config.json", false, 2, ".config 2.json"},
        {"photos", true, 2, "photos 2"},
        {"photos.2024", true, 2, "photos.2024 2"},
        {"README", false, 9999, "README 9999"},
        {"trailing.", false, 2, "trailing 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, numbered_name(c.name, c.n, c.folder));
    }
}

TEST(FxSaveNames, DestinationSplit) {
    struct Case {
        const char* path;
        int want;
        const char* folder;
        const char* name;
    };
    // Both slashes separate, and those at the end are dropped before the split: "y/" shrinks to
    // "y", which has no folder part and is refused with -22. "/y" keeps "/" as its folder instead
    // of an empty string.
    const Case cases[] = {
        {"/x/y/", 0, "/x", "y"},
        {"/x/y", 0, "/x", "y"},
        {"/y", 0, "/", "y"},
        {"/x/y//\\", 0, "/x", "y"},
        {"a\\b.txt", 0, "a", "b.txt"},
        {"y", -22, "", ""},
        {"y/", -22, "", ""},
        {"/", -22, "", ""},
        {"///", -22, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string folder, name;
        ASSERT_EQ(c.want, split_destination(c.path, &folder, &name));
        if (c.want != 0) continue;
        EXPECT_EQ(c.folder, folder);
        EXPECT_EQ(c.name, name);
    }
}

class FxSaveFs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    test_support::TempDir dir{"fx-save-fs"};
};

TEST_F(FxSaveFs, ClaimsSkipTakenNamesAndCreateExclusively) {
    put(dir.sub("a.txt"), "mine");
    put(dir.sub("a 2.txt"), "mine too");
    ASSERT_EQ(0, ::mkdir(dir.sub("photos").c_str(), 0755));
    put(dir.sub("b.part"), "a stale temporary file");  // its ".part" is taken, so is the name

    std::string path;
    int fd = -1;
    // Only the ".part" is created here. The final name is still absent after the claim, so another
    // program can take it before the move.
    ASSERT_EQ(0, claim_file(dir.path(), "a.txt", &path, &fd));
    EXPECT_EQ(dir.sub("a 3.txt"), path);
    EXPECT_TRUE(there(dir.sub("a 3.txt.part")));
    EXPECT_FALSE(there(path));
    ::close(fd);

    // "b" itself is free, but a claim needs both the name and its ".part", so the number goes up
    // to 2.
    ASSERT_EQ(0, claim_file(dir.path(), "b", &path, &fd));
    EXPECT_EQ(dir.sub("b 2"), path);
    ::close(fd);

    ASSERT_EQ(0, claim_folder(dir.path(), "photos", &path));
    EXPECT_EQ(dir.sub("photos 2"), path);
    EXPECT_EQ("mine", slurp(dir.sub("a.txt")));
    EXPECT_EQ("a stale temporary file", slurp(dir.sub("b.part")));

    // A missing parent ends the claim with -23; it is neither created nor taken for a name
    // conflict to count past.
    EXPECT_EQ(-23, claim_folder(dir.sub("missing"), "x", &path));
    EXPECT_EQ(-23, claim_file(dir.sub("missing"), "x", &path, &fd));
}

TEST_F(FxSaveFs, FoldersBelowAcceptOnlyRealFolders) {
    EXPECT_EQ(0, make_folder(dir.sub("d")));
    EXPECT_EQ(0, make_folder(dir.sub("d")));  // already there
    put(dir.sub("f"), "");
    EXPECT_EQ(-23, make_folder(dir.sub("f")));
    // The link leads to a real folder, so a check that followed links would accept it and later
    // files would land outside the tree being written.
    ASSERT_EQ(0, ::symlink(dir.path().c_str(), dir.sub("link").c_str()));
    EXPECT_EQ(-23, make_folder(dir.sub("link")));
}

// The raw no-replace rename as a file system without it answers.
int rename_unsupported(const char*, const char*) {
    // EINVAL has to be read as "not supported" and lead to the link fallback, unlike the EXDEV
    // further down, which ends the move.
    errno = EINVAL;
    return -1;
}

TEST_F(FxSaveFs, FinalMoveNeverReplaces) {
    for (RenameFn raw : {rename_noreplace_syscall, rename_unsupported}) {
        SCOPED_TRACE(raw == rename_unsupported ? "link fallback" : "renameat2");
        test_support::TempDir d{"fx-save-move"};
        const std::string target = d.sub("report.pdf");
        put(part_path(target), "first");
        std::string placed;
        ASSERT_EQ(0, place_file(raw, part_path(target), target, &placed));
        EXPECT_EQ(target, placed);
        EXPECT_EQ("first", slurp(target));
        EXPECT_FALSE(there(part_path(target)));

        // The first round left "report.pdf" in place, so with 2 taken as well the second file must
        // get 3.
        put(d.sub("report 2.pdf"), "taken");
        put(part_path(target), "second");
        ASSERT_EQ(0, place_file(raw, part_path(target), target, &placed));
        EXPECT_EQ(d.sub("report 3.pdf"), placed);
        EXPECT_EQ("first", slurp(target));
        EXPECT_EQ("taken", slurp(d.sub("report 2.pdf")));
        EXPECT_EQ("second", slurp(placed));
        EXPECT_FALSE(there(part_path(target)));
    }
}

int rename_cross_device(const char*, const char*) {
    // EXDEV means neither a taken name nor a missing feature, so no variant is tried and the data
    // stays in the ".part".
    errno = EXDEV;
    return -1;
}

TEST_F(FxSaveFs, FailedMoveKeepsThePart) {
    const std::string target = dir.sub("x");
    put(part_path(target), "data");
    std::string placed;
    EXPECT_EQ(-23, place_file(rename_cross_device, part_path(target), target, &placed));
    EXPECT_EQ("data", slurp(part_path(target)));
    EXPECT_FALSE(there(target));
}

TEST_F(FxSaveFs, ModificationTimeWithoutTouchingAccessTime) {
    const int fd = create_part(dir.sub("t"));
    ASSERT_GE(fd, 0);
    EXPECT_LT(create_part(dir.sub("t")), 0);  // exclusive
    EXPECT_EQ(EEXIST, errno);
    struct stat before;
    ASSERT_EQ(0, ::fstat(fd, &before));
    ASSERT_TRUE(set_mtime(fd, 1'234'567'890'987));
    struct stat after;
    ASSERT_EQ(0, ::fstat(fd, &after));
    ::close(fd);
    // The time is in milliseconds: 1,234,567,890,987 splits into 1,234,567,890 s and 987 ms, which
    // is 987,000,000 ns.
    EXPECT_EQ(1'234'567'890, after.st_mtim.tv_sec);
    EXPECT_EQ(987'000'000, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_atim.tv_sec, after.st_atim.tv_sec);
    EXPECT_EQ(before.st_atim.tv_nsec, after.st_atim.tv_nsec);
    // The mask can only be read by setting it, so the lambda sets 0 and puts the old value back.
    // With a mask of 022 the expected mode is 0644.
    EXPECT_EQ(0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }(), after.st_mode & 0777);
}

}  // namespace
