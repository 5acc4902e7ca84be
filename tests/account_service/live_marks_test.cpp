// The account service's live marks on virtual time: holding, renewing, lapsing and releasing.
#include "live_marks.h"

#include <gtest/gtest.h>

namespace {

using acctsvc::LiveDevice;
using acctsvc::LiveMarks;

const LiveDevice kDesk{"d-desk", "Desk", "linux"};
const LiveDevice kLaptop{"d-laptop", "Laptop", "linux"};
const std::string kSlot(32, 'a');
constexpr uint64_t kT0 = 1'700'000'000;

TEST(LiveMarks, AnotherDeviceIsBusyUntilTheMarkLapses) {
    LiveMarks marks;
    EXPECT_FALSE(marks.hold("acct", kSlot, kDesk, false, "1111111111111111", kT0));
    EXPECT_EQ(marks.hold("acct", kSlot, kLaptop, true, "2222222222222222", kT0 + 29), "Desk");
    EXPECT_FALSE(marks.hold("acct", kSlot, kDesk, false, "1111111111111111", kT0 + 20));  // renewed
    EXPECT_EQ(marks.hold("acct", kSlot, kLaptop, true, "2222222222222222", kT0 + 49), "Desk");
    EXPECT_EQ(marks.list("acct", "d-laptop", kT0 + 49).size(), 1u);
    // 30 s after the last renewal the mark is gone, and the slot is free for the other device.
    EXPECT_TRUE(marks.list("acct", "d-laptop", kT0 + 50).empty());
    EXPECT_FALSE(marks.hold("acct", kSlot, kLaptop, true, "2222222222222222", kT0 + 50));
    const auto listed = marks.list("acct", "d-laptop", kT0 + 50);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (account::live::Mark{kSlot, "d-laptop", "Laptop", "linux", true,
                                              acctsvc::utc_text(kT0 + 50), true}));
    EXPECT_TRUE(marks.list("other account", "d-laptop", kT0 + 50).empty());
}

TEST(LiveMarks, RenewalsKeepTheStartAndOnlyTheLeaseReleases) {
    LiveMarks marks;
    ASSERT_FALSE(marks.hold("acct", kSlot, kDesk, false, "1111111111111111", kT0));
    ASSERT_FALSE(marks.hold("acct", kSlot, kDesk, true, "1111111111111111", kT0 + 10));
    auto listed = marks.list("acct", "d-laptop", kT0 + 10);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].since, "2023-11-14T22:13:20Z");
    EXPECT_TRUE(listed[0].agent);
    EXPECT_FALSE(listed[0].mine);
    // The same device with a new lease: a new session, a new start.
    ASSERT_FALSE(marks.hold("acct", kSlot, kDesk, false, "3333333333333333", kT0 + 15));
    EXPECT_EQ(marks.list("acct", "d-desk", kT0 + 15)[0].since, acctsvc::utc_text(kT0 + 15));
    marks.release("acct", kSlot, "1111111111111111");
    EXPECT_EQ(marks.list("acct", "d-desk", kT0 + 16).size(), 1u);
    marks.release("acct", kSlot, "3333333333333333");
    EXPECT_TRUE(marks.list("acct", "d-desk", kT0 + 16).empty());
}

}  // namespace
