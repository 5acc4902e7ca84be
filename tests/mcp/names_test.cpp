// Paths, the run marker, the private folders and the socket's owner check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "mcp/bridge/conn.h"
#include "mcp/names.h"
#include "support/temp_dir.h"

namespace {

// The stream is a temporary, so it is flushed and closed before put returns, and a reader called
// next sees the whole text. An existing file is replaced.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(BridgeAppAlive, ReadsTheMarkerStrictly) {
    test_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string marker = dir.path() + "/run";
    // The test's own pid is the one process sure to be running while the cases are checked.
    const std::string me = std::to_string(::getpid());
    struct Case {
        const char* name;
        std::string text;
        bool want;
    };
    // Blanks around the number and a plus sign are accepted, but any other extra character spoils
    // the marker. 2147483648 is one more than a signed 32-bit pid can hold, while 2147483647 fits
    // and is expected to name no process.
    for (const Case& c : {Case{"own pid", me, true}, Case{"blanks and plus", " \n+" + me + "\t\n", true},
                          Case{"negative", "-" + me, false}, Case{"letters", me + "x", false},
                          Case{"sign alone", "+", false}, Case{"empty", "", false},
                          Case{"above 31 bits", "2147483648", false}, Case{"zero names no process", "0", false},
                          Case{"no such process", "2147483647", false}}) {
        SCOPED_TRACE(c.name);
        put(marker, c.text);
        EXPECT_EQ(mcp::conn::app_alive(marker), c.want);
    }
    EXPECT_FALSE(mcp::conn::app_alive(dir.path() + "/missing"));
}

TEST(BridgeNames, PrivateFoldersAndFixedFileNames) {
    test_support::TempDir dir;
    // Neither a nor b exists yet, so private_dir has to create the parent as well.
    const std::string mine = dir.path() + "/a/b";
    ASSERT_TRUE(mcp::names::private_dir(mine));
    struct stat st {};
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so a stray one of
    // those fails too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
    EXPECT_FALSE(mcp::names::private_dir(mine)) << "a folder open to others is not private";
    // The link's target is an existing folder, so the refusal has to come from looking at the link
    // itself.
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir.path() + "/link").c_str()), 0);
    EXPECT_FALSE(mcp::names::private_dir(dir.path() + "/link")) << "a link is not followed";

    auto socket = mcp::names::address();
    auto marker = mcp::names::run_marker();
    auto folder = mcp::names::temp_dir();
    ASSERT_TRUE(socket && marker && folder);
    // Both names are tied to the one private folder, whose owner and mode are checked below.
    EXPECT_EQ(*socket, *folder + "/app.halvane.desktop.mcp");
    EXPECT_EQ(*marker, *folder + "/app.halvane.desktop.run");
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A listening socket at `path` owned by the process that listens, here one of user `uid`.
pid_t listen_as(const std::string& path, uid_t uid, const int ready[2], const int hold[2]) {
    // The parent returns at once with the child's pid. What follows runs in the child, which
    // leaves only through _exit, so it never goes on to run the remaining tests.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::close(ready[0]);
    ::close(hold[1]);
    const int ready_fd = ready[1], hold_fd = hold[0];
    // The user changes before listen, because Linux records there the credentials that a
    // connecting client will read.
    if (::setuid(uid) != 0) ::_exit(1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // No terminator is copied: addr was zeroed, so one follows as long as the path is shorter than
    // sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0) ::_exit(2);
    ::chmod(path.c_str(), 0777);
    // This byte is sent only after listen and chmod, so a parent that has read it can connect
    // without a race.
    char one = 1;
    (void)!::write(ready_fd, &one, 1);
    (void)!::read(hold_fd, &one, 1);  // until the test closes its end
    ::_exit(0);
}

TEST(BridgeConnectUnix, ChecksWhoServesTheSocket) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    test_support::TempDir dir;
    // User 65534 has to create its socket in this folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    for (const uid_t uid : {uid_t{0}, uid_t{65534}}) {
        SCOPED_TRACE(uid);
        const std::string path = dir.path() + "/s" + std::to_string(uid);
        // ready carries the child's start signal to the test, and hold keeps the child alive until
        // the test closes its end.
        int ready[2], hold[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(hold), 0);
        const pid_t pid = listen_as(path, uid, ready, hold);
        ::close(ready[1]);
        ::close(hold[0]);
        char one = 0;
        // The test has closed its copy of the write end, so a child that exits early makes read
        // return 0 instead of blocking.
        if (::read(ready[0], &one, 1) != 1) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            FAIL() << "the listener could not start: " << status;
        }
        auto got = mcp::conn::connect_unix(path);
        // The socket's mode is 0777 for both users, so Stranger is a verdict on the owner and not
        // a failed connect.
        EXPECT_EQ(got.how, uid == 0 ? mcp::bridge::Ports::Try::Ok : mcp::bridge::Ports::Try::Stranger);
        EXPECT_EQ(static_cast<bool>(got.fd), uid == 0);
        // Closing hold[1] ends the child's read. It has to come before waitpid, or both processes
        // would wait for each other.
        for (int fd : {ready[0], hold[1]}) ::close(fd);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(mcp::conn::connect_unix(dir.path() + "/nothing").how, mcp::bridge::Ports::Try::Failed);
    // The path is 201 characters long, more than sun_path holds.
    EXPECT_EQ(mcp::conn::connect_unix("/" + std::string(200, 'x')).how, mcp::bridge::Ports::Try::Failed);
}

}  // namespace
