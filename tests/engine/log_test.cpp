#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "zn/zn.h"

namespace {

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        path_ = tmp_.sub("engine.log");
    }
    void fill(size_t bytes) {
        std::ofstream out(path_, std::ios::binary);
        out << std::string(bytes, 'x');
    }
    std::string read_all() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    test_support::TempDir tmp_{"halvane-log"};
    std::string dir_, path_;
};

TEST_F(LogFile, RestartsOnlyWhenOverTwoMebibytes) {
    struct Case { const char* name; size_t size; bool kept; };
    const Case cases[] = {
        {"1 MiB appended to", 1u << 20, true},
        {"exactly 2 MiB appended to", 2u << 20, true},
        {"3 MiB started anew", 3u << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.size);
        ASSERT_NE(zn_log_file(path_.c_str()), nullptr);
        zn_log("ep", "marker %d", 7);
        const std::string text = read_all();
        EXPECT_EQ(text.size() > c.size, c.kept);
        EXPECT_NE(text.find("marker 7"), std::string::npos);
    }
}

TEST_F(LogFile, LinesCarryDateTimeAndPaddedTag) {
    ASSERT_NE(zn_log_file(path_.c_str()), nullptr);
    zn_log("rv", "registered");
    zn_log_text("pingtrace", "whole tag % kept");
    zn_log("app", "%s", std::string(2000, 'y').c_str());
    std::istringstream lines(read_all());
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_TRUE(std::regex_match(
        first, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} rv     registered)")))
        << first;
    EXPECT_NE(second.find(" pingtrace whole tag % kept"), std::string::npos) << second;
    // Messages are cut at 1023 bytes.
    EXPECT_EQ(third.size() - third.find('y'), 1023u);
}

TEST_F(LogFile, IsOwnerOnlyWhateverTheUmaskOrTheOldMode) {
    const mode_t old_mask = ::umask(022);
    ASSERT_NE(zn_log_file(path_.c_str()), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    ASSERT_NE(zn_log_file(path_.c_str()), nullptr);
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(old_mask);
}

TEST_F(LogFile, UnopenableFileKeepsThePreviousOne) {
    ASSERT_NE(zn_log_file(path_.c_str()), nullptr);
    EXPECT_EQ(zn_log_file((dir_ + "/missing/dir/engine.log").c_str()), nullptr);
    zn_log("ep", "still here");
    EXPECT_NE(read_all().find("still here"), std::string::npos);
}

}  // namespace
