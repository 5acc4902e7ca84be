// Remote help's signed messages: golden bytes of the three messages (the local service builds and
// checks them with the same code, so only fixed bytes catch a fault both share), the origin rule,
// the receiver proof and the verification of an admission.
#include <gtest/gtest.h>
#include <sodium.h>

#include "support/signing_identity.h"
#include "account/assistance.h"
#include "account/assistance_receiver.h"

namespace {

namespace as = account::assistance;

// Different fill bytes for the different arguments make a swap of two of them change the message.
as::Key32 filled(uint8_t b) {
    as::Key32 k{};
    k.fill(b);
    return k;
}

std::string digest_hex(const std::vector<uint8_t>& bytes) {
    return as::hex(as::sha256(bytes));
}

constexpr std::string_view kOrigin = "https://acct.example";

TEST(AssistanceMessages, GoldenBytes) {
    const auto receiver = as::receiver_message({kOrigin, "jkt-1", filled(1), filled(2), as::sha256(filled(3)),
                                                as::sha256(filled(4)), "Desk", "linux"});
    // The length is checked apart from the digest, so a failure shows whether the layout changed
    // size or just its content.
    EXPECT_EQ(receiver.size(), 237u);
    EXPECT_EQ(digest_hex(receiver), "842b412f20f6e046a1493b1179105a74630a673e59940f16ac8ee716a1e23fb7");

    const auto admission = as::admission_message({kOrigin, "id-1", filled(1), "claim-1", filled(2), filled(5),
                                                  "acct-h", "sess-h", "jkt-h", "h@example.org", 1700000600,
                                                  1700000100});
    EXPECT_EQ(admission.size(), 253u);
    // The first bytes are compared in full because a digest mismatch cannot show where a message
    // went wrong.
    EXPECT_EQ(as::hex(std::span(admission).first(60)),
              "0000001c68616c76616e652d617373697374616e63652d61646d697373696f6e0000001468747470733a2f2f616363742e6578616d706c6500000004");
    EXPECT_EQ(digest_hex(admission), "1eb90ba8c10398aa5588e93fcbb31850541bc6f94bd08c28f200856b548b9667");

    // The fourth and fifth members are SHA-256 digests of short texts, so the message has the same
    // length whatever those texts are.
    const auto helper = as::helper_message({kOrigin, "id-1", filled(1), as::sha256("012345678"),
                                            as::sha256("preview-1"), filled(5), "acct-h", "sess-h", "jkt-h",
                                            filled(2), 1700000600});
    EXPECT_EQ(helper.size(), 282u);
    EXPECT_EQ(digest_hex(helper), "085bd1dfc463ac15fd58675393a21b66d0b22e28d47a9e6c692d6a09fcb39b8f");
}

// An accepted address keeps its path and loses its trailing slashes, even two of them. Plain HTTP
// passes for the two loopback names, and a query, a fragment or user details are refused.
TEST(AssistanceMessages, OriginRule) {
    struct Case {
        std::string_view url;
        std::string_view origin;  // empty: "damaged"
    };
    for (const Case& c : std::initializer_list<Case>{
             {"https://acct.example//", "https://acct.example"},
             {"https://acct.example/base/", "https://acct.example/base"},
             {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
             {"http://localhost:1", "http://localhost:1"},
             {"http://acct.example", ""},  // plain HTTP only to this computer
             {"https://acct.example/?q=1", ""},
             {"https://acct.example/#f", ""},
             {"https://user@acct.example", ""},
             {"https://user:pw@acct.example", ""},
             {"ftp://acct.example", ""},
             {"acct.example", ""},
             {"", ""}}) {
        auto got = as::origin(c.url);
        if (c.origin.empty()) {
            // An address accepted by mistake gives "" here, which differs from "damaged" and fails
            // the check without asking a good result for its error.
            EXPECT_EQ(got.ok() ? "" : got.error().code, "damaged") << c.url;
        } else {
            EXPECT_EQ(got.ok() ? got.value() : got.error().code, c.origin) << c.url;
        }
    }
    // The address has 21 + 2048 = 2069 characters and is otherwise well formed, so its length is
    // what gets it refused.
    EXPECT_FALSE(as::origin("https://acct.example/" + std::string(2048, 'a')).ok());
}

using Identity = test_support::SigningIdentity;

TEST(AssistanceReceiver, ProofRulesAndFreshSecrets) {
    const Identity temporary;
    as::Receiver::Setup setup{"https://acct.example/", "2.0", filled(7), temporary.pk, "Desk", "linux"};
    const as::Signer sign = [&](std::span<const uint8_t> m) -> account::Result<as::Signature, account::Failure> {
        return temporary.sign(m);
    };
    // Two proofs from one setup must differ, which shows that the secrets are drawn anew for each
    // call and not derived from the setup.
    auto first = as::Receiver::prepare_proof(setup);
    auto second = as::Receiver::prepare_proof(setup);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first.value().message, second.value().message);
    EXPECT_EQ(first.value().receiver->origin(), "https://acct.example");

    // A signature by another identity is refused.
    const Identity other;
    // finish() takes the proof over by move, so the second proof is spent here and the first stays
    // usable for the next check.
    EXPECT_EQ(as::ReceiverProof::finish(std::move(second).value(), other.sign(first.value().message)).error().code,
              "damaged");
    // Here the identity is the right one, but it signed an empty message instead of the proof's.
    auto receiver = as::ReceiverProof::finish(std::move(first).value(), temporary.sign({}));
    EXPECT_EQ(receiver.error().code, "damaged");

    // prepare() does both halves in one call and gets the signature through the callback. Nothing
    // has been created yet, so created() reports "not-found".
    auto made = as::Receiver::prepare(setup, sign);
    ASSERT_TRUE(made.ok()) << made.error().code;
    EXPECT_EQ(made.value()->created().error().code, "not-found");
    const as::Signer failing = [](std::span<const uint8_t>) -> account::Result<as::Signature, account::Failure> {
        return account::Failure("anything");
    };
    // The signer's own code "anything" is replaced, so callers see one code for any failed
    // signature.
    EXPECT_EQ(as::Receiver::prepare(setup, failing).error().code, "native-proof");

    // One member is spoiled at a time and put back before the next, so each refusal has a single
    // cause. 81 bytes is one more than a name may have.
    setup.name = std::string(81, 'n');
    EXPECT_EQ(as::Receiver::prepare_proof(setup).error().code, "bad-request");
    setup.name = "Desk";
    setup.platform = "Linux";
    EXPECT_EQ(as::Receiver::prepare_proof(setup).error().code, "bad-request");
    setup.platform = "linux";
    setup.base_url = "http://acct.example";
    EXPECT_EQ(as::Receiver::prepare_proof(setup).error().code, "damaged");
}

// An admission signed by a service key, and the claim facts it must match.
struct AdmissionFixture {
    Identity service;
    as::NetworkKey key;
    as::ClaimFacts facts;
    as::AdmissionWire wire;
    uint64_t now = 1'700'000'000;
    uint64_t expiry = 1'700'000'500;

    AdmissionFixture() {
        key.public_key = service.pk;
        const auto digest = as::sha256(service.pk);
        // A key's id is the first 8 bytes of the SHA-256 of its public key. The misnamed key at
        // the end of the next test breaks just this rule.
        std::copy_n(digest.begin(), 8, key.id.begin());
        facts = {"id-1", "claim-1", "acct-h", "sess-h", "jkt-h", "h@example.org", "Laptop", 3u,
                 filled(1), filled(2), filled(5)};
        // Repeats the values of facts in their wire form, with keys as hex, so the unchanged
        // fixture verifies. The device name and the number after it are in facts alone.
        wire = {"id-1", as::hex(filled(1)), "claim-1", as::hex(filled(2)), as::hex(filled(5)), "acct-h", "sess-h",
                "jkt-h", "h@example.org", static_cast<int64_t>(expiry), static_cast<int64_t>(now), as::hex(key.id),
                {}};
        resign();
    }
    // Must follow a change to a signed member when another rule is under test; otherwise the stale
    // signature would already explain the refusal. value() is taken unchecked, so the changed
    // members must still be readable by admission_message().
    void resign() {
        const auto message = as::admission_message(wire, kOrigin).value();
        const auto s = service.sign(message);
        wire.signature.assign(s.begin(), s.end());
    }
    // Reads now and expiry from the fixture, so a case can move the time without touching the
    // signed record.
    std::string verdict(const std::vector<as::NetworkKey>& keys) const {
        auto got = as::verify_admission(wire, kOrigin, facts, expiry, keys, now);
        return got.ok() ? "ok" : got.error().code;
    }
    std::string verdict() const { return verdict({key}); }
};

TEST(AssistanceAdmission, TimeBoundsKeysAndClaim) {
    struct Case {
        const char* what;
        std::function<void(AdmissionFixture&)> change;
        const char* verdict;
    };
    // An approval may lie up to 60 s ahead of now. In "approved at the expiry" now is expiry - 1,
    // so the approval is 1 s ahead and within that margin, and the refusal comes from the rule
    // that approval must precede the expiry. In "past the expiry" now equals the expiry, which
    // already counts as too late.
    const std::vector<Case> cases = {
        {"as signed", [](AdmissionFixture&) {}, "ok"},
        {"approved 60 s ahead", [](AdmissionFixture& f) { f.wire.approved_at = static_cast<int64_t>(f.now + 60); f.resign(); }, "ok"},
        {"approved 61 s ahead", [](AdmissionFixture& f) { f.wire.approved_at = static_cast<int64_t>(f.now + 61); f.resign(); }, "damaged"},
        {"approved at the expiry", [](AdmissionFixture& f) { f.now = f.expiry - 1; f.wire.approved_at = static_cast<int64_t>(f.expiry); f.resign(); }, "damaged"},
        {"approved at 0", [](AdmissionFixture& f) { f.wire.approved_at = 0; f.resign(); }, "damaged"},
        {"past the expiry", [](AdmissionFixture& f) { f.now = f.expiry; }, "damaged"},
        {"another expiry", [](AdmissionFixture& f) { f.wire.expires_at += 1; f.resign(); }, "damaged"},
        {"another helper account", [](AdmissionFixture& f) { f.wire.helper_account = "acct-x"; f.resign(); }, "damaged"},
        {"another helper session", [](AdmissionFixture& f) { f.wire.helper_session = "sess-x"; f.resign(); }, "damaged"},
        {"another helper key", [](AdmissionFixture& f) { f.wire.helper_jkt = "jkt-x"; f.resign(); }, "damaged"},
        {"another helper e-mail", [](AdmissionFixture& f) { f.wire.helper_email = "x@example.org"; f.resign(); }, "damaged"},
        {"another viewer key", [](AdmissionFixture& f) { f.wire.viewer_key = as::hex(filled(9)); f.resign(); }, "damaged"},
        {"upper-case hex", [](AdmissionFixture& f) { f.wire.key_id = "ABCDEF0123456789"; }, "damaged"},
        {"flipped signature", [](AdmissionFixture& f) { f.wire.signature[0] ^= 1; }, "damaged"},
        {"short signature", [](AdmissionFixture& f) { f.wire.signature.pop_back(); }, "damaged"},
        {"unknown key id", [](AdmissionFixture& f) { f.wire.key_id = as::hex(filled(3)).substr(0, 16); f.resign(); }, "damaged"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps the changes from adding up.
        AdmissionFixture f;
        c.change(f);
        EXPECT_EQ(f.verdict(), c.verdict) << c.what;
    }
    // A key listed under an id that is not its own is refused even though the signature verifies.
    AdmissionFixture f;
    as::NetworkKey misnamed = f.key;
    misnamed.id.fill(0x42);
    // The record and the key list agree on the false id, so the lookup succeeds and the signature
    // fits. What remains to refuse it is that the id does not match the digest of the public key.
    f.wire.key_id = as::hex(misnamed.id);
    f.resign();
    EXPECT_EQ(f.verdict({misnamed}), "damaged");
    AdmissionFixture good;
    auto verified = as::verify_admission(good.wire, kOrigin, good.facts, good.expiry, {good.key}, good.now);
    ASSERT_TRUE(verified.ok());
    // The wire record has no device name, so this one must have been taken from the claim facts.
    EXPECT_EQ(verified.value().facts.helper_device_name, "Laptop");
    EXPECT_EQ(verified.value().approved_at, good.now);
}

}  // namespace
