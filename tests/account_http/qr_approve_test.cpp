// QR sign-in on the approving device against a scripted service: what the preview must agree
// with, the proof the confirmation carries, and the one confirm attempt an approval serves.
#include <gtest/gtest.h>

#include "account/qr.h"
#include "account/qr_book.h"
#include "scripted_service.h"

namespace {

using nlohmann::json;

// The scanned code and the scripted preview are both built from these constants, so the two agree
// unless a test changes one member on purpose.
const std::string kChallenge = "8c1f0a2e-5b7d-4e3a-9f60-1d2c3b4a5e6f";
const std::string kScanToken = std::string(43, 'T');
const std::string kGeneration = std::string(64, '7');
const std::string kExpiresAt = "2026-12-16T22:01:00Z";
const std::string kSecret = std::string(64, 'c');

// Plays the approving device: payload() is the text of the scanned code, preview() is the
// service's answer to it, and inspect() feeds one through the client to get the owner string that
// qr_confirm_inner() needs.
class QrApprove : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
        unlock(book_key_);
        // Confirming succeeds by default, so an "expired" in a test that leaves this route alone
        // comes from the client and not from the service.
        answer(confirm_route(), 204);
    }
    std::string inspect_route() const { return "POST /v1/auth/qr/" + kChallenge + "/inspect"; }
    std::string confirm_route() const { return "POST /v1/auth/qr/" + kChallenge + "/confirm"; }

    // dump() writes the members in alphabetical order, unlike the new device's own code, which
    // starts with kind and origin. Inspection therefore may not depend on member order.
    std::string payload(bool book) const {
        json p = {{"kind", book ? "tovik-account-book-qr-v1" : "tovik-account-qr-v1"},
                  {"origin", base()},
                  {"challenge", kChallenge},
                  {"scan_token", kScanToken}};
        // A book code carries these four members on top of the plain four; kind and this set of
        // members have to change together.
        if (book) {
            p["secret"] = kSecret;
            p["target_wrap_key"] = account::api::b64(target_.wrap_public());
            p["generation"] = kGeneration;
            p["expires_at"] = kExpiresAt;
        }
        return p.dump();
    }
    // The owner member is a decoy of 13 characters. The client has to answer an owner of its own
    // with 64, so the length checks in the tests fail if the service's value gets through.
    json preview(bool book) {
        json p = {{"preview", "preview-token"},
                  {"target_name", "laptop"},
                  {"target_platform", "linux"},
                  {"account_id", "acct-1"},
                  {"account_email", "acct-1@example.org"},
                  {"expires_at", kExpiresAt},
                  {"scope", book ? "account-book-v1" : "account-v1"},
                  {"owner", "the service's"}};
        // These members tie the preview to both devices and to the code that was scanned. The
        // approver's key name comes from this client and the target's from target_, and
        // PreviewsThatAreRefused spoils them one at a time.
        if (book) {
            p["generation"] = kGeneration;
            p["target_jkt"] = target_.thumbprint();
            p["approver_session"] = "session";
            p["approver_device"] = "device";
            p["approver_jkt"] = client_->api().keys().thumbprint();
            p["scan_hash"] = account::qr_book::hash(kScanToken);
        }
        return p;
    }
    // Success and failure share one string: a 64-character owner, or a short failure code. Callers
    // check the length first and print the text, which then names the failure.
    std::string inspect(const std::string& text) {
        auto shown = client_->qr_inspect(text);
        if (!shown) return shown.error().code;
        // Pins the number of members handed to the interface; adding or removing one in
        // interface_form() has to be matched here.
        EXPECT_EQ(json(shown.value().interface_form()).size(), 7u);
        return shown.value().owner;
    }

    account::crypto::Key book_key_ = account::crypto::new_key();
    // Holds the private half as well, so a test can open the wrapped key just as the new device
    // would.
    account::DeviceKeys target_ = account::DeviceKeys::ephemeral();
};

TEST_F(QrApprove, PlainCodeAsksForTheSignInScope) {
    answer(inspect_route(), 200, preview(false));
    const std::string owner = inspect(payload(false));
    ASSERT_EQ(owner.size(), 64u) << owner;
    EXPECT_EQ(last_body(inspect_route()),
              (json{{"scan_token", kScanToken}, {"scope", "account-v1"}}));
    EXPECT_FALSE(client_->qr_confirm_inner(owner));
    // The comparison covers the whole body: a plain approval sends book as an explicit null, and
    // leaving the member out would fail.
    EXPECT_EQ(last_body(confirm_route()),
              (json{{"scan_token", kScanToken}, {"preview", "preview-token"}, {"book", nullptr}}));
}

TEST_F(QrApprove, PreviewsThatAreRefused) {
    const struct {
        const char* name;
        const char* member;
        // A null value means the member is erased from the preview, not sent as null.
        json value;
        std::string answer;
    } cases[] = {
        {"another account", "account_id", "acct-2", "unauthorized"},
        {"another scope", "scope", "account-v1", "unauthorized"},
        {"another generation", "generation", std::string(64, '8'), "damaged"},
        {"another expiry", "expires_at", "2026-12-16T22:02:00Z", "damaged"},
        {"another scan hash", "scan_hash", std::string(64, '0'), "damaged"},
        {"no target key name", "target_jkt", "", "damaged"},
        {"no approving session", "approver_session", "", "damaged"},
        {"another approving key", "approver_jkt", "someone-else", "damaged"},
        {"missing scope", "scope", nullptr, "network"},
    };
    // Each round starts from a valid book preview and spoils one member. A scope of "account-v1"
    // for a book code is readable but wrong and gives "unauthorized", while a preview with no
    // scope cannot be read and gives "network".
    for (const auto& c : cases) {
        json p = preview(true);
        if (c.value.is_null()) {
            p.erase(c.member);
        } else {
            p[c.member] = c.value;
        }
        answer(inspect_route(), 200, p);
        EXPECT_EQ(inspect(payload(true)), c.answer) << c.name;
    }
    EXPECT_EQ(count(confirm_route()), 0);
}

TEST_F(QrApprove, ConfirmHandsTheBookKeyInsideTheProof) {
    // Sets the book version this device has seen for the account. The proof has to carry the same
    // 4, which is checked below as book_version.
    ASSERT_FALSE(client_->remember("acct-1", 4));
    answer(inspect_route(), 200, preview(true));
    const std::string owner = inspect(payload(true));
    ASSERT_EQ(owner.size(), 64u) << owner;
    EXPECT_EQ(last_body(inspect_route())["scope"], "account-book-v1");
    EXPECT_FALSE(client_->qr_confirm_inner(owner));

    const json sent = last_body(confirm_route());
    auto proof = account::qr_book::Proof::from_json(sent["book"]);
    ASSERT_TRUE(proof);
    const auto secret = account::qr::decode_secret(kSecret);
    EXPECT_TRUE(proof->verify(secret.value().bytes(), base(), kChallenge));
    // The origin is bound character by character: a single added slash makes the same proof fail.
    EXPECT_FALSE(proof->verify(secret.value().bytes(), base() + "/", kChallenge));
    EXPECT_EQ(proof->book_version, 4);
    // The proof covers the token of the preview that was inspected, so it cannot be reused for
    // another preview of the same code.
    EXPECT_EQ(proof->preview_hash, account::qr_book::hash(std::string_view("preview-token")));
    EXPECT_EQ(proof->target_jkt, target_.thumbprint());
    // Opening needs the target's private key; the approver wrapped the book key for the public one
    // it read from the code.
    auto handed = target_.unwrap(proof->wrapped_key);
    ASSERT_TRUE(handed.ok());
    EXPECT_TRUE(handed.value() == book_key_);
    EXPECT_EQ(client_->qr_confirm_inner(owner).value().code, "expired");  // used up
}

TEST_F(QrApprove, OneConfirmAttemptPerApproval) {
    answer(inspect_route(), 200, preview(false));
    const std::string first = inspect(payload(false));
    const std::string second = inspect(payload(false));
    // Both inspections had the same code and the same answer, yet the owners differ. An owner
    // names one inspection, and the later one replaces the earlier.
    ASSERT_NE(first, second);
    EXPECT_EQ(client_->qr_confirm_inner(first).value().code, "expired");
    client_->qr_forget_preview(first);  // not the kept one: nothing happens
    // This refusal and the client's own both read "expired", so the codes alone prove little. The
    // count of 1 shows that the first confirm of second was sent and the repeat was not, although
    // the route would by then have answered 204.
    answer(confirm_route(), 410, {{"type", "expired"}});
    EXPECT_EQ(client_->qr_confirm_inner(second).value().code, "expired");
    answer(confirm_route(), 204);
    EXPECT_EQ(client_->qr_confirm_inner(second).value().code, "expired");
    EXPECT_EQ(count(confirm_route()), 1);

    // Forgetting the kept preview by its own owner does drop it, and the confirm that follows
    // sends nothing, so the count stays at 1.
    const std::string third = inspect(payload(false));
    client_->qr_forget_preview(third);
    EXPECT_EQ(client_->qr_confirm_inner(third).value().code, "expired");
    EXPECT_EQ(count(confirm_route()), 1);
}

TEST_F(QrApprove, BookCodeNeedsTheBookKeyHere) {
    // Forgetting drops the book key that SetUp unlocked, and sign_in() alone does not bring it
    // back. The client has to notice this before it sends the inspection.
    client_->forget();
    sign_in();  // signed in again, the book locked
    EXPECT_EQ(inspect(payload(true)), "device-pending");
    EXPECT_EQ(count(inspect_route()), 0);
}

TEST_F(QrApprove, SignOutBetweenInspectAndConfirm) {
    answer(inspect_route(), 200, preview(false));
    const std::string owner = inspect(payload(false));
    // An approval belongs to the sign-in it was made under. After signing out, the owner is
    // refused locally and no confirm is sent.
    client_->forget();
    EXPECT_EQ(client_->qr_confirm_inner(owner).value().code, "expired");
    EXPECT_EQ(count(confirm_route()), 0);
}

}  // namespace
