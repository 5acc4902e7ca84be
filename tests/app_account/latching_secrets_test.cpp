/*
 * Checks the stores that keep account secrets in the keychain, over an in-memory FakeAccess that
 * counts its calls and can be told to fail. The tests share one FakeAccess with the store, so they
 * arrange items and faults first, run operations, then compare the answers, the remaining items
 * and the call count. The common thread is latching: the first failure stays with the store, and
 * later operations repeat it instead of asking the keychain again. At start-up
 * existing_account_secrets decides between no account, a failure and a restored store, whose
 * identity is then served from memory and outlives even a latched failure.
 */
#include "account/latching_secrets.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "base/base64.h"
#include "fake_access.h"

namespace {

using account::SecretRead;
using account::SecretWrite;
using namespace account::keychain;
using test_support::FakeAccess;

// 64 bytes encode to 88 characters: the first 63 bytes fill 84 symbols, the last byte takes two
// more, and two padding signs follow. The tests below cut at 86 to drop just the padding.
const std::string kIdentity = base::to_base64(std::vector<uint8_t>(64, 5));

// Acceptance is an empty optional, and each refused text gets the same message, so callers cannot
// tell which fault it was.
TEST(ValidateIdentity, CanonicalBase64OfSixtyFourBytesOnly) {
    // The cuts at 86 and 85 below depend on this length and padding, so the test stops here if
    // either differs.
    ASSERT_EQ(kIdentity.size(), 88u);
    ASSERT_EQ(kIdentity.substr(86), "==");
    EXPECT_FALSE(validate_identity(kIdentity).has_value());
    // Bytes of 0xfb yield the 6-bit values 62 and 63, the two on which the alphabets differ; bytes
    // of 5 would look the same in both. 63 bytes give 84 characters, but 65 give 88 like a good
    // identity, so length alone does not settle it. The good text ends in "BQ==", where Q is 16
    // (010000) and its low four bits are zero; B is 1 (000001), which leaves a stray bit set after
    // the last byte.
    const std::string refused[] = {
        base::to_base64url(std::vector<uint8_t>(64, 0xfb)) + "==",  // URL-safe alphabet
        kIdentity.substr(0, 86),                                    // no padding
        base::to_base64(std::vector<uint8_t>(63, 5)),
        base::to_base64(std::vector<uint8_t>(65, 5)),
        kIdentity.substr(0, 85) + "B==",  // bits after the last symbol
        "",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(validate_identity(text), "stored device identity is invalid");
    }
}

// Without a refresh token, a missing identity is an ordinary absence, so the store stays usable
// and can write the first identity.
TEST(InitSecrets, FreshDeviceReadsAbsentAndStoresNormally) {
    auto access = std::make_shared<FakeAccess>();
    InitSecrets store(access);
    EXPECT_EQ(access->calls, 0) << "construction touches no item";
    // get_checked tells absent from failed; get answers an empty optional for both.
    EXPECT_EQ(store.get_checked("device-keys").state(), SecretRead::State::absent);
    ASSERT_TRUE(store.set("device-keys", kIdentity).ok());
    EXPECT_EQ(store.get("device-keys"), kIdentity);
    // Removing an item that is not there is no failure: had it latched, the next set would be
    // refused.
    store.remove("nothing-there");
    EXPECT_TRUE(store.set("account-refresh-token", "t").ok());
    store.remove("account-refresh-token");
    EXPECT_EQ(store.get("account-refresh-token"), std::nullopt);
}

TEST(InitSecrets, DeviceIdentityChecks) {
    // The failure text is compared for failed rows alone; elsewhere the empty string is a filler.
    struct Case {
        const char* name;
        std::map<std::string, std::string, std::less<>> items;
        SecretRead::State state;
        std::string failure;
    };
    // A missing identity is judged by what lies beside it. With {"account-refresh-token": "t"}
    // stored it is a failure, since an account exists whose identity is gone; with nothing stored
    // it is absent.
    const Case cases[] = {
        {"valid identity", {{"device-keys", kIdentity}}, SecretRead::State::present, ""},
        {"invalid identity",
         {{"device-keys", kIdentity.substr(0, 86)}},
         SecretRead::State::failed,
         "stored device identity is invalid"},
        {"account without identity",
         {{"account-refresh-token", "t"}},
         SecretRead::State::failed,
         "stored account has no device identity"},
        {"nothing stored", {}, SecretRead::State::absent, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto access = std::make_shared<FakeAccess>();
        access->items = c.items;
        InitSecrets store(access);
        const SecretRead r = store.get_checked("device-keys");
        ASSERT_EQ(r.state(), c.state);
        if (c.state == SecretRead::State::failed) {
            EXPECT_EQ(r.failure(), c.failure);
            // Latched: the next operation fails alike without asking the keychain.
            const int calls = access->calls;
            // The key differs from the one that failed, which shows that the latch covers the
            // whole store and not a single item.
            const SecretWrite w = store.set("other", "v");
            ASSERT_FALSE(w.ok());
            EXPECT_EQ(*w.failure, c.failure);
            EXPECT_EQ(access->calls, calls);
        }
    }
}

// The first failure of any operation, locked and refused keychains included, is kept for the
// store's life; nothing reads as a missing item.
TEST(InitSecrets, FirstFailureLatchesForEveryOperation) {
    // arrange sets the fault before the store exists, and first runs the one operation that has to
    // meet it.
    struct Case {
        const char* name;
        std::function<void(FakeAccess&)> arrange;
        std::function<void(InitSecrets&)> first;
        std::string failure;
    };
    // The removal row asserts nothing in its first operation: a failed removal shows in what the
    // later operations answer. An access that throws does not let the exception out of the store
    // but becomes a fixed text, while the other rows keep the keychain's own words.
    const Case cases[] = {
        {"locked keychain on a read", [](FakeAccess& a) { a.locked = true; },
         [](InitSecrets& s) { EXPECT_EQ(s.get_checked("x").state(), SecretRead::State::failed); },
         "the keychain is locked"},
        {"refused identity read", [](FakeAccess& a) { a.fail_reads = "access denied"; },
         [](InitSecrets& s) { EXPECT_EQ(s.get("device-keys"), std::nullopt); }, "access denied"},
        {"refused token read behind a missing identity",
         [](FakeAccess& a) {
             // With no items the identity is missing too, yet the refusal must come out as a
             // failure and not as the absence of a fresh device.
             a.items.clear();
             a.fail_reads = "no keychain service";
         },
         [](InitSecrets& s) {
             EXPECT_EQ(s.get_checked("device-keys").state(), SecretRead::State::failed);
         },
         "no keychain service"},
        {"failed write", [](FakeAccess& a) { a.fail_writes = "the keychain refused the item"; },
         [](InitSecrets& s) { EXPECT_FALSE(s.set("x", "v").ok()); },
         "the keychain refused the item"},
        {"failed removal",
         [](FakeAccess& a) { a.fail_removes = "the keychain refused the deletion"; },
         [](InitSecrets& s) { s.remove("x"); }, "the keychain refused the deletion"},
        {"broken access", [](FakeAccess& a) { a.throws = true; },
         [](InitSecrets& s) { EXPECT_EQ(s.get_checked("x").state(), SecretRead::State::failed); },
         "credential storage state unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto access = std::make_shared<FakeAccess>();
        // Both items exist from the outset, so an empty answer later cannot be explained by a
        // missing item.
        access->items = {{"x", "1"}, {"device-keys", kIdentity}};
        c.arrange(*access);
        InitSecrets store(access);
        c.first(store);
        // Even once the keychain recovers, the store keeps its first failure.
        access->heal();
        // One row cleared the items, so they are put back: from here the keychain could answer
        // each operation below.
        access->items = {{"x", "1"}, {"device-keys", kIdentity}};
        const int calls = access->calls;
        // get has no place for a failure text, so the latched store answers empty although the
        // item is stored.
        EXPECT_EQ(store.get("x"), std::nullopt);
        const SecretRead r = store.get_checked("device-keys");
        ASSERT_EQ(r.state(), SecretRead::State::failed);
        EXPECT_EQ(r.failure(), c.failure);
        const SecretWrite w = store.set("x", "2");
        ASSERT_FALSE(w.ok());
        EXPECT_EQ(*w.failure, c.failure);
        store.remove("x");
        // The value "1" proves that neither the set to "2" nor the removal reached the keychain;
        // at() would throw if the item were gone.
        EXPECT_EQ(access->items.at("x"), "1");
        EXPECT_EQ(access->calls, calls) << "no keychain call after the latch";
    }
}

// There are three outcomes: neither secrets nor failure (no account), secrets alone (restored), or
// failure alone. A fresh device is settled by one read, that of the refresh token; the identity
// costs a second read once a token is found.
TEST(ExistingAccountSecrets, StartUpOutcomes) {
    struct Case {
        const char* name;
        std::map<std::string, std::string, std::less<>> items;
        std::optional<std::string> fail_reads;
        std::optional<std::string> failure;
        bool restored;
        int max_calls;
    };
    // "AAAA" is well-formed Base64 but decodes to three bytes, so it fails as an identity by its
    // length.
    const Case cases[] = {
        {"fresh device", {}, std::nullopt, std::nullopt, false, 1},
        {"account with identity",
         {{"account-refresh-token", "t"}, {"device-keys", kIdentity}},
         std::nullopt,
         std::nullopt,
         true,
         2},
        {"account without identity",
         {{"account-refresh-token", "t"}},
         std::nullopt,
         "stored account has no device identity",
         false,
         2},
        {"account with invalid identity",
         {{"account-refresh-token", "t"}, {"device-keys", "AAAA"}},
         std::nullopt,
         "stored device identity is invalid",
         false,
         2},
        {"locked keychain",
         {{"account-refresh-token", "t"}},
         "the keychain is locked",
         "the keychain is locked",
         false,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto access = std::make_shared<FakeAccess>();
        access->items = c.items;
        access->fail_reads = c.fail_reads;
        const Existing e = existing_account_secrets(access);
        // The failure and the pointer have to be checked together: a null pointer alone does not
        // tell a fresh device from a failed start.
        EXPECT_EQ(e.failure, c.failure);
        EXPECT_EQ(e.secrets != nullptr, c.restored);
        EXPECT_LE(access->calls, c.max_calls);
    }
}

TEST(RestoredSecrets, IdentityIsFixedAndEverythingElseLatches) {
    auto access = std::make_shared<FakeAccess>();
    access->items = {{"account-refresh-token", "t"}, {"device-keys", kIdentity}};
    Existing e = existing_account_secrets(access);
    ASSERT_NE(e.secrets, nullptr);
    // The reference points into the object held by the result above, which must stay in scope as
    // long as the store is used.
    account::Secrets& store = *e.secrets;

    // The new identity is well formed, 64 bytes of 6, so the refusal can only come from one being
    // there already.
    const SecretWrite replace =
        store.set("device-keys", base::to_base64(std::vector<uint8_t>(64, 6)));
    ASSERT_FALSE(replace.ok());
    EXPECT_EQ(*replace.failure, "an existing device identity cannot be replaced");
    EXPECT_EQ(access->items.at("device-keys"), kIdentity);
    store.remove("device-keys");
    EXPECT_EQ(access->items.at("device-keys"), kIdentity);
    // Erasing the item behind the store's back shows that the identity is answered from the
    // store's own copy.
    access->items.erase("device-keys");
    EXPECT_EQ(store.get("device-keys"), kIdentity);
    EXPECT_EQ(store.get_checked("device-keys").value(), kIdentity);

    // Neither the refused replacement nor the ignored removal counts as a first failure, so other
    // items can still be written.
    EXPECT_TRUE(store.set("address-book-version", "a:1").ok());
    access->fail_reads = "access denied";
    // The empty answer hides the refusal, but the store has latched it.
    EXPECT_EQ(store.get("address-book-version"), std::nullopt);
    // The keychain would accept the next write, so the error that follows can only be the kept
    // one.
    access->fail_reads.reset();
    const SecretWrite later = store.set("address-book-version", "a:2");
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(*later.failure, "access denied");
    // The identity is still served: it does not depend on the keychain any more.
    EXPECT_EQ(store.get("device-keys"), kIdentity);
}

}  // namespace
