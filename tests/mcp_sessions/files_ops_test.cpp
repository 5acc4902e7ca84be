// The file-system helpers of the file tools on real folders: pruning, tree sizes, free space and
// the host's listing of copied files.
#include <gtest/gtest.h>

#include <fstream>

#include "mcp/files/ops.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using mcp::files::prune;

// Builds small trees under root(), calls one helper on them and checks the returned value or what
// is left on disk. The fixture does not create root() itself, so each test makes the folders it
// needs, and paths below it can serve as missing ones.
class FilesOps : public ::testing::Test {
  protected:
    test_support::TempDir tmp;
    fs::path root() const { return fs::path(tmp.path()) / "root"; }
};

TEST_F(FilesOps, PruneRemovesEmptiedFoldersUpToTheRootAndStopsAtAFile) {
    // With nothing in the way, job and pc go, and root goes as well if root_too is set. A file
    // left in job stops the climb at once, so even root_too then removes nothing.
    struct Case {
        bool root_too;
        bool keep_file;
        const char* gone;   // the highest folder that went, or "" for none
        const char* stays;  // the lowest folder that stayed
    } cases[] = {
        {true, false, "root", ""},
        {false, false, "root/pc", "root"},
        {true, true, "", "root/pc/job"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.root_too << c.keep_file);
        const fs::path job = root() / "pc" / "job";
        fs::create_directories(job);
        if (c.keep_file) std::ofstream(job / "left") << "x";
        prune(job, root(), c.root_too);
        const fs::path base(tmp.path());
        if (*c.gone) EXPECT_FALSE(fs::exists(base / c.gone));
        if (*c.stays) EXPECT_TRUE(fs::is_directory(base / c.stays));
        EXPECT_TRUE(fs::is_directory(base));  // never above the root
        fs::remove_all(root());
    }
    // A path outside the root is left alone.
    fs::create_directories(fs::path(tmp.path()) / "elsewhere");
    // The folder is empty and root_too is set, so being outside the root is the one thing that
    // saves it.
    prune(fs::path(tmp.path()) / "elsewhere", root(), true);
    EXPECT_TRUE(fs::is_directory(fs::path(tmp.path()) / "elsewhere"));
}

TEST_F(FilesOps, SizeOfFollowsLinksCountsEachFolderOnceAndReadsNothingAsZero) {
    fs::create_directories(root() / "a" / "b");
    std::ofstream(root() / "a" / "one") << "12345";
    std::ofstream(root() / "a" / "b" / "two") << "123";
    fs::create_symlink(root() / "a" / "one", root() / "a" / "b" / "link");
    fs::create_directory_symlink(root(), root() / "a" / "b" / "up");  // a loop
    // The files give 5 + 3 bytes and the link to the first adds 5 again, which makes 13. The link
    // up leads back to a folder already counted, so the walk ends and adds nothing.
    EXPECT_EQ(mcp::files::size_of(root() / "a"), 13u);
    EXPECT_EQ(mcp::files::size_of(root() / "a" / "one"), 5u);
    EXPECT_EQ(mcp::files::size_of(root() / "missing"), 0u);
}

TEST_F(FilesOps, FreeBytesAsksTheVolumeAndRefusesAZeroByte) {
    EXPECT_TRUE(mcp::files::free_bytes(tmp.path()).has_value());
    // The explicit length 2 keeps the zero byte in the string. A C call would stop reading there
    // and answer for the temporary folder, which exists.
    EXPECT_FALSE(
        mcp::files::free_bytes(std::string(tmp.path()) + std::string("\0x", 2)).has_value());
    EXPECT_FALSE(mcp::files::free_bytes(root() / "missing").has_value());
}

TEST(FilesListing, ItemsAndNamesAsTheHostListsThem) {
    // The count takes in malformed entries, while names come just from objects whose name is a
    // string: four entries in the first case, two names. Text that is not JSON or has another
    // shape gives 0 and no names.
    struct Case {
        const char* text;
        uint64_t count;
        std::vector<std::string> names;
    } cases[] = {
        {R"({"items":[{"name":"a","size":3},{"name":7},"x",{"name":"b"}]})", 4, {"a", "b"}},
        {R"({"items":{"name":"a"}})", 0, {}},
        {R"({"other":1})", 0, {}},
        {"not json", 0, {}},
        {R"([{"name":"a"}])", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto l = mcp::files::read_listing(c.text);
        EXPECT_EQ(mcp::files::item_count(c.text), c.count);
        EXPECT_EQ(l.names, c.names);
    }
    // The items value is handed on as it came, even when it is no array and counts as 0.
    EXPECT_EQ(mcp::files::read_listing(R"({"items":{"name":"a"}})").items,
              (nlohmann::json{{"name", "a"}}));
}

}  // namespace
