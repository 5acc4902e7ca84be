// The endpoint tool on loopback: the host offers a generated tree, the viewer saves it with test
// loss on every data packet both send, and the copy matches the original byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rendezvous_process.h"
#include "support/build_path.h"
#include "support/pattern_bytes.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

// Searching backwards from position 0 can match only at the start, so the rest of the line is not
// scanned.
bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// A failed ASSERT leaves only this helper, and the caller goes on with its next file.
void write_file(const std::string& path, size_t n, uint32_t seed) {
    const std::string bytes = test_support::pattern_bytes(n, seed);
    // O_EXCL makes a name used twice an error instead of overwriting the earlier file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(n), ::write(fd, bytes.data(), n));
    ::close(fd);
}

// Nested folders, names with spaces and non-Latin letters, many small files and a larger one.
void make_tree(const std::string& root) {
    ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
    // Parents stand before their children, since mkdir makes one level at a time.
    const std::string sub[] = {root + "/черновики", root + "/черновики/2026 март", root + "/写真 集",
                               root + "/empty"};
    for (const auto& d : sub) ASSERT_EQ(0, ::mkdir(d.c_str(), 0755));
    // The remainder picks one of the first three folders, so the fourth stays empty. Sizes run
    // from 100 to 7463 bytes (100 + 37 * 199), and each file has its own seed, so swapped contents
    // would show.
    for (uint32_t i = 0; i < 200; ++i) {
        write_file(sub[i % 3] + "/заметка " + std::to_string(i) + ".txt", 100 + 37 * i, i + 1);
    }
    write_file(sub[1] + "/big archive.bin", 2'000'000, 999);
    write_file(root + "/empty file", 0, 1);
}

TEST(EngineTool, SavesAnOfferedTreeAtTwoPercentDrop) {
    itest::TempDir dir{"zn_file_tool"};
    ASSERT_FALSE(dir.path().empty());
    const std::string tree = dir.sub("Отчёт за год");
    make_tree(tree);
    ASSERT_EQ(0, ::mkdir(dir.sub("saved").c_str(), 0755));

    itest::RendezvousProcess rv(dir.sub("rv"));
    ASSERT_TRUE(rv.running());
    const std::string service = "127.0.0.1:" + std::to_string(rv.port());
    const std::vector<std::string> env = {"ZENTRA_DROP=0.02"};
    itest::ToolProcess host(HALVANE_ENDPOINT_BIN,
                            {"host", "--rv", service, "--state", dir.sub("host"), "--password-stdin",
                             "--offer", tree},
                            env, "correct horse");
    // The viewer needs the host's id, so it cannot start before this line. The prefix is nine
    // characters long, and substr(9) below takes what follows it.
    const std::string id_line = host.wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
    ASSERT_FALSE(id_line.empty());
    itest::ToolProcess viewer(HALVANE_ENDPOINT_BIN,
                              {"viewer", "--rv", service, "--state", dir.sub("viewer"), "--target",
                               id_line.substr(9), "--password-stdin", "--save-to", dir.sub("saved")},
                              env, "correct horse");
    const int exit_code = viewer.wait_exit(180s);
    if (exit_code != 0) {
        // The output is printed before the assertion, which ends the test.
        for (const auto& l : host.lines()) std::printf("host: %s\n", l.c_str());
        for (const auto& l : viewer.lines()) std::printf("viewer: %s\n", l.c_str());
    }
    ASSERT_EQ(0, exit_code);
    // Exit code 0 is not enough: a saved line must appear, and each one must report code=1. The
    // space after the 1 keeps code=10 from matching.
    bool saved = false;
    for (const auto& l : viewer.lines()) {
        if (starts_with(l, "saved ")) {
            saved = true;
            std::printf("viewer: %s\n", l.c_str());
            EXPECT_NE(std::string::npos, l.find("code=1 ")) << l;
        }
    }
    ASSERT_TRUE(saved);
    // The quotes keep names with spaces whole. diff -r also reports entries found on one side
    // only, so the empty folder and the empty file are covered too.
    const std::string diff = "diff -r '" + tree + "' '" + dir.sub("saved/Отчёт за год") + "'";
    EXPECT_EQ(0, std::system(diff.c_str()));
}

}  // namespace
