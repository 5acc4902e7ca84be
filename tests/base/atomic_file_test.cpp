#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
    }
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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, FailureKeepsTheOldContents) {
    const std::string path = dir_ / "store.json";
    ASSERT_TRUE(base::write_file_atomic(path, "kept", nullptr));
    // A directory where the file should go cannot be replaced by a rename.
    const std::string blocked = dir_ / "blocked";
    fs::create_directory(blocked);
    fs::create_directory(fs::path(blocked) / "child");
    std::string error;
    EXPECT_FALSE(base::write_file_atomic(blocked, "new", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(base::write_file_atomic((dir_ / "missing" / "x").string(), "new", nullptr));
    EXPECT_EQ(read(path), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(AtomicFile, NewFileNeverReplacesOne) {
    const std::string path = dir_ / "copy";
    bool exists = true;
    std::string error;
    ASSERT_TRUE(base::write_file_new(path, "first", &error, &exists)) << error;
    EXPECT_FALSE(exists);
    EXPECT_FALSE(base::write_file_new(path, "second", &error, &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(read(path), "first");
    EXPECT_FALSE(base::write_file_new((dir_ / "missing" / "x").string(), "x", &error, &exists));
    EXPECT_FALSE(exists);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
