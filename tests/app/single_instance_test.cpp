// One instance per user: hand-over of arguments, no answer, and a dead instance's socket.
#include "app/shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "support/temp_dir.h"

namespace {

using Claim = shell::SingleInstance::Claim;
using namespace std::chrono_literals;

TEST(SingleInstance, SecondLaunchHandsOverItsArguments) {
    test_support::TempDir dir;
    Claim first, second;
    auto primary = shell::SingleInstance::claim(dir.path(), "demo", {}, first);
    ASSERT_EQ(first, Claim::primary);
    std::mutex m;
    std::condition_variable cv;
    std::vector<shell::Handover> got;
    // The handler and the waiting test share got, so both touch it only while holding m, and the
    // notification wakes the wait further down.
    primary->listen([&](shell::Handover h) {
        std::lock_guard lock(m);
        got.push_back(std::move(h));
        cv.notify_all();
    });
    // One argument contains a space and one a non-ASCII character, so a hand-over that split on
    // spaces or mangled the bytes would fail the comparison of args.
    const shell::Handover mine{{"/bin/app", "--hidden", "a b", "Ω"}, "/tmp/wd"};
    EXPECT_EQ(shell::SingleInstance::claim(dir.path(), "demo", mine, second), nullptr);
    EXPECT_EQ(second, Claim::handed_over);
    std::unique_lock lock(m);
    // The condition is tested before sleeping, so a hand-over that arrived earlier is not missed.
    // The ten seconds only limit how long a failing run takes. The lock is held again afterwards,
    // which covers the reads of got below.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() == 1; }));
    EXPECT_EQ(got[0].args, mine.args);
    EXPECT_EQ(got[0].cwd, "/tmp/wd");
}

TEST(SingleInstance, NoAnswerWithinTheLimitFails) {
    test_support::TempDir dir;
    Claim first, second;
    // Holds the lock and the socket but never listens.
    auto silent = shell::SingleInstance::claim(dir.path(), "demo", {}, first);
    ASSERT_EQ(first, Claim::primary);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(shell::SingleInstance::claim(dir.path(), "demo", {{"x"}, "/"}, second, 300ms),
              nullptr);
    EXPECT_EQ(second, Claim::no_answer);
    // The bound sits 50ms under the 300ms limit to leave some slack. It shows that the claim
    // really waited instead of giving up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(SingleInstance, DeadInstanceSocketIsReplaced) {
    test_support::TempDir dir;
    // A socket file left by an instance that was killed: nobody holds the lock.
    const std::string stale = dir.path() + "/demo.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing a bound Unix socket does not remove its file, so the path stays taken with nobody
    // behind it, and a plain bind to it would fail with "address in use".
    close(fd);
    Claim first, second;
    auto primary = shell::SingleInstance::claim(dir.path(), "demo", {}, first);
    ASSERT_EQ(first, Claim::primary);
    primary->listen([](shell::Handover) {});
    shell::SingleInstance::claim(dir.path(), "demo", {{"y"}, "/"}, second);
    EXPECT_EQ(second, Claim::handed_over);
    // Destroying the primary has to give up its claim, or the next claim for the same name and
    // folder could not become primary.
    primary.reset();
    auto again = shell::SingleInstance::claim(dir.path(), "demo", {}, first);
    EXPECT_EQ(first, Claim::primary);
}

TEST(SingleInstance, MissingFolderFails) {
    // No initial value is given, so claim must set the outcome even when it returns null.
    Claim outcome;
    EXPECT_EQ(shell::SingleInstance::claim("/nonexistent/halvane", "demo", {}, outcome), nullptr);
    EXPECT_EQ(outcome, Claim::failed);
}

}  // namespace
