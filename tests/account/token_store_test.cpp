// Keeping a sign-in's refresh token and its owner in the secret store: the two items change
// together or not at all.
#include <gtest/gtest.h>

#include "account/client_internals.h"
#include "account/offline_client.h"

namespace {

using test_support::tokens_for;

// Makes chosen writes fail and compares the whole store afterwards. The owner is written first and
// the token second. If the second write fails, the old owner is put back with a third; if that
// fails too, both items are deleted, so a new owner is not left beside an old token.
TEST(TokenStore, AFailedWriteLeavesNoMixedPair) {
    using Items = std::map<std::string, std::string, std::less<>>;
    const Items old = {{"account-refresh-owner", "acct-0"}, {"account-refresh-token", "r-old"}};
    const struct {
        const char* name;
        Items before;
        std::vector<int> failing;  // which writes fail, counted from 1
        Items after;
    } cases[] = {
        {"owner write fails", old, {1}, old},
        {"token write fails: both put back", old, {2}, old},
        {"token write and the putting back fail: both deleted", old, {2, 3}, {}},
        {"token write fails on a first sign-in", {}, {2}, {}},
        {"nothing fails",
         old,
         {},
         {{"account-refresh-owner", "acct-2"}, {"account-refresh-token", "r"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto offline = test_support::offline_client();
        auto& secrets = *offline.secrets;
        const Items keys = secrets.items;  // the device keys the client made
        // Planted straight into the map before the counting starts, so these entries are not among
        // the numbered writes.
        for (const auto& [name, value] : c.before) secrets.items[name] = value;
        int writes = 0;
        // Counts refused writes too, and those that put old values back. With {2, 3}, the owner
        // goes in as write 1, the token fails as write 2 and the restoring as write 3.
        secrets.refuse_write = [&](std::string_view, std::string_view) {
            ++writes;
            return std::find(c.failing.begin(), c.failing.end(), writes) != c.failing.end();
        };
        auto kept = offline.client->keep_tokens(tokens_for("acct-2"));
        EXPECT_EQ(kept.ok(), c.failing.empty());
        if (!kept) {
            EXPECT_EQ(kept.error().code, "network");
        }
        // The device keys must survive whatever the outcome, so they are part of what is expected.
        Items expected = keys;
        expected.insert(c.after.begin(), c.after.end());
        EXPECT_EQ(secrets.items, expected);
        // The access token is kept just when both items were stored.
        EXPECT_EQ(offline.client->access_token().has_value(), c.failing.empty());
    }
}

TEST(TokenStore, AnUnreadableStoreIsNotWritten) {
    auto offline = test_support::offline_client();
    offline.secrets->read_failure = "locked";
    // The client may already have written its device keys, so the count is compared with this
    // value and not with zero. Without the old pair there would be nothing to put back, so a
    // failed read has to stop the sign-in before the first write.
    const int before = offline.secrets->writes;
    EXPECT_EQ(offline.client->keep_tokens(tokens_for("acct-2")).error().code, "network");
    EXPECT_EQ(offline.secrets->writes, before);
}

}  // namespace
