// The frame of a native step for the book's owner: who may run it, and what it is handed.
#include <variant>

#include "scripted_service.h"

namespace {

using None = std::monostate;
using Outcome = account::Result<None, account::StepError>;

// Signed in, but with the book still locked; a test that needs the key calls unlock(key_) itself.
class NativeOwner : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
    }
    // The readiness check: a step that does nothing.
    std::string ready(const std::string& owner) {
        // The step cannot fail, so any code other than "ok" comes from the checks around it.
        auto done = client_->prepare_native_book_owner<None>(
            owner, [](const account::crypto::Key&, const std::string&) { return Outcome(None{}); });
        return done ? "ok" : done.error().code;
    }

    const account::crypto::Key key_ = account::crypto::new_key();
};

TEST_F(NativeOwner, StepGetsTheKeyAndTheAccount) {
    unlock(key_);
    const std::string owner = client_->book_owner();
    auto copied = client_->prepare_native_book_owner<std::string>(
        owner, [&](const account::crypto::Key& key, const std::string& account) {
            EXPECT_TRUE(key == key_);
            return account::Result<std::string, account::StepError>(account);
        });
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(copied.value(), "acct-1");
    // A step's own code, here "capacity", is not passed on; the caller sees "network".
    auto failed = client_->prepare_native_book_owner<None>(
        owner, [](const account::crypto::Key&, const std::string&) { return Outcome(account::StepError{"capacity"}); });
    EXPECT_EQ(failed.error().code, "network");
}

TEST_F(NativeOwner, RefusedWhenStaleLockedOrTemporary) {
    EXPECT_EQ(ready(client_->book_owner()), "device-pending");  // locked book, readiness included
    unlock(key_);
    const std::string owner = client_->book_owner();
    EXPECT_EQ(ready(owner), "ok");
    // The owner text must match in full: one added character is enough for a refusal.
    EXPECT_EQ(ready(owner + "0"), "unauthorized");
    client_->forget();
    EXPECT_EQ(ready(owner), "unauthorized");
    ASSERT_TRUE(client_->begin_temporary_identity("help").ok());
    // The owner is read afresh, so "busy" comes from the temporary identity and not from a stale
    // owner. The owner from before the sign-out would not show this difference.
    EXPECT_EQ(ready(client_->book_owner()), "busy");
}

}  // namespace
