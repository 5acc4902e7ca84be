// The guest folder's removal and creation: only the owned folder, never through a link, also
// when a link is swapped in for the root or the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/assistance/owned_directory.h"

namespace {

namespace fs = std::filesystem;
namespace owned = engine::assistance::owned_directory;

// Works on a real folder tree: root_ is the folder handed to create and remove, and outside_ is a
// sibling with a subfolder of the same local name and a "keep" file. A link that was followed
// would therefore delete or create something the tests can see. Both functions return nothing on
// success and an error code otherwise, and create also hands back the path it made. The local name
// has to be 64 lower-case hex digits, which this constant satisfies.
const std::string kLocalName(64, 'a');

class OwnedDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of one another's
        // folders.
        base_ = fs::temp_directory_path() /
                ("owned-dir-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended early may have left a folder under the same process id.
        fs::remove_all(base_);
        fs::create_directories(base_);
        // root_ is just named here, not created: create has to make it, and the refusal cases put
        // a link or a file in its place.
        root_ = base_ / "temporary-assistance";
        outside_ = base_ / "outside";
        fs::create_directories(outside_ / kLocalName);
        std::ofstream(outside_ / kLocalName / "keep") << "keep";
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string folder() const { return (root_ / kLocalName).string(); }

    fs::path base_, root_, outside_;
};

TEST_F(OwnedDirectory, RemovesTheFolderWithItsContentButNotWhatLinksPointTo) {
    std::string made;
    ASSERT_EQ(owned::create(root_.string(), kLocalName, made), std::nullopt);
    EXPECT_EQ(made, folder());
    fs::create_directories(root_ / kLocalName / "engine" / "deep");
    std::ofstream(root_ / kLocalName / "engine" / "deep" / "key") << "secret";
    // The link lies inside the folder being removed. Removal has to delete the link itself and not
    // descend into outside_, where "keep" would be lost.
    fs::create_directory_symlink(outside_, root_ / kLocalName / "engine" / "link");
    EXPECT_EQ(owned::remove(root_.string(), folder(), kLocalName), std::nullopt);
    EXPECT_FALSE(fs::exists(root_ / kLocalName));
    // The root is shared ground and stays; removal ends at the named folder.
    EXPECT_TRUE(fs::exists(root_));
    EXPECT_TRUE(fs::exists(outside_ / kLocalName / "keep"));
}

TEST_F(OwnedDirectory, MissingRootOrFolderCountsAsRemoved) {
    // First the root is missing, then just the folder. Both count as success, so a cleanup can be
    // repeated after it has already been done.
    EXPECT_EQ(owned::remove(root_.string(), folder(), kLocalName), std::nullopt);
    fs::create_directories(root_);
    EXPECT_EQ(owned::remove(root_.string(), folder(), kLocalName), std::nullopt);
}

TEST_F(OwnedDirectory, RefusesLinksFilesAndNamesOutOfRule) {
    // setup builds the tree for one case and gets the paths as parameters, because a plain
    // function pointer takes lambdas without captures.
    struct Case {
        const char* what;
        void (*setup)(const fs::path& root, const fs::path& outside);
        std::string folder_suffix;  // empty: the right folder
        std::string name;
    };
    // In the first case the linked root leads to a real folder with the right name, so looking at
    // the last path element alone would accept it. In the two name cases the folder does not
    // exist, which would otherwise count as removed; the error shows that the name is checked
    // regardless.
    const Case cases[] = {
        {"root is a link to a folder holding the name",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directory_symlink(outside, root);
         },
         "", kLocalName},
        {"guest folder is a link",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root);
             fs::create_directory_symlink(outside / kLocalName, root / kLocalName);
         },
         "", kLocalName},
        {"guest folder is a file",
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root);
             std::ofstream(root / kLocalName) << "x";
         },
         "", kLocalName},
        {"root is a file",
         [](const fs::path& root, const fs::path&) { std::ofstream(root) << "x"; }, "", kLocalName},
        {"upper-case hex in the name",
         [](const fs::path& root, const fs::path&) { fs::create_directories(root); }, "",
         std::string(63, 'a') + "A"},
        {"63 characters", [](const fs::path& root, const fs::path&) { fs::create_directories(root); },
         "", std::string(63, 'a')},
        {"folder elsewhere",
         [](const fs::path& root, const fs::path&) { fs::create_directories(root / kLocalName); },
         "/../outside/" + kLocalName, kLocalName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_);
        c.setup(root_, outside_);
        // With no suffix the path is built from the case's own name, so path and name agree and
        // the name rule alone decides. The suffix case has a valid name, but its path climbs out
        // of the root to the existing folder in outside_.
        const std::string folder =
            c.folder_suffix.empty() ? (root_ / c.name).string() : root_.string() + c.folder_suffix;
        EXPECT_EQ(owned::remove(root_.string(), folder, c.name), "assistance-key-cleanup-failed");
        // Checked after each case, because a removal could report failure and still have deleted
        // through the link.
        EXPECT_TRUE(fs::exists(outside_ / kLocalName / "keep"));
        fs::remove_all(root_);  // a link is removed as a link
    }
}

TEST_F(OwnedDirectory, CreatesOwnerOnlyAndRefusesLinksAndLeftovers) {
    std::string made;
    ASSERT_EQ(owned::create(root_.string(), kLocalName, made), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so exactly 0700 is required.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A folder already there was not made by this start.
    EXPECT_EQ(owned::create(root_.string(), kLocalName, made), "assistance-key-cleanup-failed");
    fs::remove_all(root_);
    fs::create_directory_symlink(outside_, root_);
    // A name of 64 b's exists nowhere yet, so the refusal comes from the linked root and not from
    // a leftover folder.
    EXPECT_EQ(owned::create(root_.string(), std::string(64, 'b'), made),
              "assistance-key-cleanup-failed");
    EXPECT_FALSE(fs::exists(outside_ / std::string(64, 'b')));
}

}  // namespace
