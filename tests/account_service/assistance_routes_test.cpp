// The service's remote-help routes through Service::handle at chosen times: proofs, the receiver's
// key binding, the single claim, expiry, the report window and the limit on wrong codes.
#include <sodium.h>

#include "support/signing_identity.h"
#include "account/assistance.h"
#include "service_harness.h"

namespace {

namespace as = account::assistance;
using nlohmann::json;

// Plays both sides of a remote-help session against the service: a receiver, known by its device
// key alone, and signed-up helpers with a token, a device key and a viewer key. A session is
// created, inspected by code, claimed, marked ready, approved, kept alive, ended and perhaps
// reported, and the tests check that steps out of order or by the wrong party are refused. The
// body builders sign the same facts the service has to rebuild from the request, so a changed
// field breaks the proof. Time moves only when a test adds to now_.
constexpr const char* kPassword = "a long enough password 1";

using Identity = test_support::SigningIdentity;

// Makes 32-byte values that are easy to tell apart: 1 is the nonce, 2 the discovery secret, 3 the
// report capability, and 4 and 9 stand for wrong values.
as::Key32 filled(uint8_t b) {
    as::Key32 k{};
    k.fill(b);
    return k;
}

class AssistanceRoutes : public svc_test::ServiceHarness {
  protected:
    // A helper's requests must be signed with the keys that were in use at signup, so keys and
    // token travel together.
    struct Helper {
        account::DeviceKeys keys = account::DeviceKeys::ephemeral();
        std::string token;
        std::string account;
        Identity viewer;
    };

    Helper signed_up(const std::string& email) {
        Helper h;
        // The harness signs its posts with keys_, so the helper's keys take that place during the
        // signup. The second swap puts the harness's own keys back and returns the helper's to h.
        std::swap(keys_, h.keys);
        auto [pending, verification] = verified_signup(email, kPassword);
        const auto done = post("/v1/auth/signup/finish", {{"pending", pending}, {"device", device()}, {"skip_totp", true}});
        std::swap(keys_, h.keys);
        h.token = done.body["access_token"];
        h.account = done.body["me"]["id"];
        return h;
    }

    // A create body signed by the temporary identity for the receiver's proof key.
    json create_body(const account::DeviceKeys& proof_key) {
        // The signature covers the hash of the discovery secret, while the body carries the secret
        // itself, so the service has to hash it before it can check the proof. The report
        // capability is sent as a hash only; the receiver shows the value later, when it reports.
        const auto message = as::receiver_message({svc_test::kBase, proof_key.thumbprint(), filled(1), temporary_.pk,
                                                   as::sha256(filled(2)), as::sha256(report_cap_), "Desk", "linux"});
        return {{"authority_nonce", as::hex(filled(1))}, {"host_key", as::hex(temporary_.pk)},
                {"discovery_secret", as::hex(filled(2))}, {"report_hash", as::hex(as::sha256(report_cap_))},
                {"name", "Desk"},                          {"platform", "linux"},
                {"proof", temporary_.sign_b64(message)}};
    }
    json created() {
        const auto reply = call(receiver_, "POST", "/v1/assistance", create_body(receiver_));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body;
    }
    svc_test::Reply inspect(const Helper& h, const std::string& code) {
        return call(h.keys, "POST", "/v1/assistance/inspect", {{"code", code}, {"viewer_key", as::hex(h.viewer.pk)}},
                    h.token);
    }
    json claim_body(const Helper& h, const json& preview, const std::string& code) {
        // Ties the claim to one preview: the code and the preview text go in as hashes, next to
        // the viewer key, the account, the session, the device key and the expiry. The preview
        // text must be sent back exactly as received, or its hash no longer matches.
        const auto message = as::helper_message(
            {svc_test::kBase, preview["id"].get<std::string>(), filled(1), as::sha256(code),
             as::sha256(preview["preview"].get<std::string>()), h.viewer.pk, h.account,
             preview["helper_session"].get<std::string>(), h.keys.thumbprint(), temporary_.pk,
             preview["expires_at"].get<uint64_t>()});
        return {{"code", code}, {"preview", preview["preview"]}, {"viewer_key", as::hex(h.viewer.pk)},
                {"proof", h.viewer.sign_b64(message)}};
    }
    // Inspects afresh on each call, so claiming twice also relies on a claimed code still being
    // open to inspection.
    svc_test::Reply claim(const Helper& h, const json& assistance) {
        const std::string code = assistance["code"];
        const auto preview = inspect(h, code);
        EXPECT_EQ(preview.status, 200) << preview.body;
        return call(h.keys, "POST", "/v1/assistance/" + preview.body["id"].get<std::string>() + "/claim",
                    claim_body(h, preview.body, code), h.token);
    }
    svc_test::Reply receiver(const std::string& method, const std::string& path, const json& body = nullptr) {
        return call(receiver_, method, path, body);
    }

    Identity temporary_;
    as::Key32 report_cap_ = filled(3);
    account::DeviceKeys receiver_ = account::DeviceKeys::ephemeral();
};

TEST_F(AssistanceRoutes, CreateChecksEverySignedPieceAndBindsTheKey) {
    const json good = create_body(receiver_);
    struct Change {
        const char* key;
        json value;
    };
    // Each round alters one field and keeps the old proof. The secret and the report hash are
    // covered too, though the message holds only hashes.
    for (const Change& c : std::initializer_list<Change>{{"authority_nonce", as::hex(filled(9))},
                                                         {"host_key", as::hex(Identity().pk)},
                                                         {"discovery_secret", as::hex(filled(9))},
                                                         {"report_hash", as::hex(filled(9))},
                                                         {"name", "Desk2"},
                                                         {"platform", "macos"}}) {
        json changed = good;
        changed[c.key] = c.value;
        EXPECT_EQ(receiver("POST", "/v1/assistance", changed).type(), "invalid-proof") << c.key;
    }
    // The proof names the key that sends it.
    EXPECT_EQ(call(account::DeviceKeys::ephemeral(), "POST", "/v1/assistance", good).type(), "invalid-proof");
    json shapeless = good;
    // The old proof does not fit this body either, so bad-request instead of invalid-proof shows
    // that the form is checked first.
    shapeless["host_key"] = "AB";
    EXPECT_EQ(receiver("POST", "/v1/assistance", shapeless).type(), "bad-request");
    shapeless = good;
    shapeless["platform"] = "Linux";
    EXPECT_EQ(receiver("POST", "/v1/assistance", shapeless).type(), "bad-request");

    const json made = created();
    EXPECT_TRUE(as::uuid(made["id"].get<std::string>()));
    EXPECT_TRUE(as::valid_code(made["code"].get<std::string>()));
    EXPECT_EQ(made["expires_at"], now_ + 600);
    const std::string path = "/v1/assistance/" + made["id"].get<std::string>();
    EXPECT_EQ(receiver("GET", path).body["state"], "pending");
    // Another key gets not-found, not a refusal, so it cannot learn that the id exists. The
    // pending state read below shows that its DELETE changed nothing.
    EXPECT_EQ(call(account::DeviceKeys::ephemeral(), "GET", path, nullptr).type(), "not-found");
    EXPECT_EQ(call(account::DeviceKeys::ephemeral(), "DELETE", path, nullptr).type(), "not-found");
    // The expiry second itself is already too late: at 599 s the session is pending, at 600 s it
    // is expired.
    now_ += 599;
    EXPECT_EQ(receiver("GET", path).body["state"], "pending");
    now_ += 1;
    EXPECT_EQ(receiver("GET", path).body["state"], "expired");
}

TEST_F(AssistanceRoutes, OneClaimReadyApproveEndAndReport) {
    const Helper first = signed_up("first@example.org");
    const Helper second = signed_up("second@example.org");
    EXPECT_TRUE(as::uuid(first.account));
    const json made = created();
    const std::string path = "/v1/assistance/" + made["id"].get<std::string>();

    // A proof that does not verify claims nothing.
    const auto preview = inspect(first, made["code"]);
    // The body names the second helper's viewer key under the first helper's signature. The
    // session stays unclaimed, as the good claim below shows.
    json forged = claim_body(first, preview.body, made["code"]);
    forged["viewer_key"] = as::hex(second.viewer.pk);
    EXPECT_EQ(call(first.keys, "POST", path + "/claim", forged, first.token).type(), "invalid-proof");

    const auto claimed = claim(first, made);
    ASSERT_EQ(claimed.status, 200) << claimed.body;
    // The claim hands over the discovery secret that the receiver sent at creation.
    EXPECT_EQ(claimed.body["pair"]["secret"], as::hex(filled(2)));
    // A repeated claim by the same helper returns the same claim id, so a lost reply can be
    // retried; another helper is turned away.
    EXPECT_EQ(claim(first, made).body["claim_id"], claimed.body["claim_id"]);
    EXPECT_EQ(claim(second, made).type(), "assistance-claimed");
    const std::string claim_id = claimed.body["claim_id"];

    const auto status = receiver("GET", path);
    EXPECT_EQ(status.body["state"], "claimed");
    EXPECT_EQ(status.body["helper_account"], first.account);
    EXPECT_EQ(status.body["helper_email"], "first@example.org");

    EXPECT_EQ(receiver("POST", path + "/approve", {{"claim_id", claim_id}}).type(), "conflict");  // not ready
    // A claim id other than the current one is refused, so a receiver cannot mark ready a claim it
    // has not seen.
    EXPECT_EQ(receiver("POST", path + "/ready", {{"claim_id", as::hex(filled(4))}}).type(), "conflict");
    const auto ready = receiver("POST", path + "/ready", {{"claim_id", claim_id}});
    EXPECT_EQ(ready.body["ready"], true);
    const std::string helper_ready = path + "/ready";
    acctsvc::HttpRequest asked;
    auto helper_ask = [&](const Helper& h) {
        std::array<uint8_t, 16> jti{};
        // A fresh random id for each proof, since a DPoP server may refuse one it has already
        // seen.
        randombytes_buf(jti.data(), jti.size());
        asked.method = "GET";
        asked.path = helper_ready;
        asked.query = "claim_id=" + claim_id;
        // The proof covers the address without its query, as DPoP defines it; signing claim_id
        // along with the path would make the proof fail.
        asked.dpop = h.keys.proof_at("GET", svc_test::kBase + helper_ready, h.token, now_, jti);
        asked.authorization = "DPoP " + h.token;
        return service_->handle(asked, now_).status;
    };
    EXPECT_EQ(helper_ask(first), 200);
    EXPECT_EQ(helper_ask(second), 404);

    // A heartbeat counts only between approval and the end; before and after, it is a conflict.
    EXPECT_EQ(receiver("POST", path + "/heartbeat").type(), "conflict");
    const auto admission = receiver("POST", path + "/approve", {{"claim_id", claim_id}});
    ASSERT_EQ(admission.status, 200) << admission.body;
    now_ += 5;
    // The clock has moved 5 s, yet the body is identical: a second approval returns the first
    // admission instead of issuing one with new times.
    EXPECT_EQ(receiver("POST", path + "/approve", {{"claim_id", claim_id}}).body, admission.body);
    EXPECT_EQ(receiver("POST", path + "/heartbeat").status, 204);

    // The admission verifies with the served key against the claim the receiver polled.
    const auto keys = receiver("GET", "/v1/network/keys").body["keys"][0];
    as::NetworkKey key;
    key.id = as::unhex8(keys["kid"].get<std::string>()).value();
    const auto pk = account::api::read_b64(keys["public_key"]).value();
    std::copy(pk.begin(), pk.end(), key.public_key.begin());
    // Built from what the receiver holds or has polled, together with the helper's own keys, and
    // not from the admission, so the check would catch an admission made out for another claim.
    const as::ClaimFacts facts{made["id"].get<std::string>(),
                               claim_id,
                               first.account,
                               status.body["helper_session"].get<std::string>(),
                               first.keys.thumbprint(),
                               "first@example.org",
                               "",
                               std::nullopt,
                               filled(1),
                               temporary_.pk,
                               first.viewer.pk};
    auto wire = as::AdmissionWire::read(admission.body.dump());
    ASSERT_TRUE(wire.ok());
    EXPECT_TRUE(as::verify_admission(wire.value(), svc_test::kBase, facts, made["expires_at"].get<uint64_t>(), {key}, now_)
                    .ok());

    EXPECT_EQ(receiver("DELETE", path).status, 204);
    const uint64_t ended = now_;
    now_ += 10;
    // Ending twice succeeds but does not move the end: ended_at and report_until still count from
    // the first DELETE, 10 s earlier.
    EXPECT_EQ(receiver("DELETE", path).status, 204);
    const auto after = receiver("GET", path).body;
    EXPECT_EQ(after["state"], "ended");
    EXPECT_EQ(after["ended_at"], ended);
    EXPECT_EQ(after["report_until"], ended + 7 * 24 * 3600);
    EXPECT_EQ(receiver("POST", path + "/heartbeat").type(), "conflict");

    // The capability is wrong here. The service was given its hash at creation, so showing the
    // value behind that hash is what entitles the sender to report.
    json report = {{"claim_id", claim_id}, {"report_id", "00000000-0000-4000-8000-000000000001"},
                   {"report_cap", as::hex(filled(9))}, {"claimed", "bank"}, {"details", "asked for a code"}};
    EXPECT_EQ(receiver("POST", path + "/report", report).type(), "invalid-proof");
    report["report_cap"] = as::hex(report_cap_);
    // The kind of claim is matched by case, so "Bank" is malformed.
    report["claimed"] = "Bank";
    EXPECT_EQ(receiver("POST", path + "/report", report).type(), "bad-request");
    report["claimed"] = "bank";
    report["details"] = std::string(2001, 'd');
    EXPECT_EQ(receiver("POST", path + "/report", report).type(), "bad-request");
    // 2000 characters is the longest text accepted. The refused reports before it have not used up
    // the session's single report.
    report["details"] = std::string(2000, 'd');
    const auto ack = receiver("POST", path + "/report", report);
    ASSERT_EQ(ack.status, 200) << ack.body;
    EXPECT_EQ(ack.body["report_id"], report["report_id"]);
    now_ += 60;
    // The same report id returns the first acknowledgement even a minute later, so a retry is
    // harmless; a different id counts as a second report and conflicts.
    EXPECT_EQ(receiver("POST", path + "/report", report).body, ack.body);
    report["report_id"] = "00000000-0000-4000-8000-000000000002";
    EXPECT_EQ(receiver("POST", path + "/report", report).type(), "conflict");
}

TEST_F(AssistanceRoutes, ReportWindowClosesSevenDaysAfterTheEnd) {
    const Helper helper = signed_up("helper@example.org");
    const json made = created();
    const std::string path = "/v1/assistance/" + made["id"].get<std::string>();
    const std::string claim_id = claim(helper, made).body["claim_id"];
    EXPECT_EQ(receiver("DELETE", path).status, 204);
    // One second past report_until, which is seven days after the end. The capability is right, so
    // the time alone decides.
    now_ += 7 * 24 * 3600 + 1;
    const json report = {{"claim_id", claim_id}, {"report_id", "00000000-0000-4000-8000-000000000001"},
                         {"report_cap", as::hex(report_cap_)}, {"claimed", ""}, {"details", ""}};
    EXPECT_EQ(receiver("POST", path + "/report", report).type(), "expired");
}

TEST_F(AssistanceRoutes, InspectCodesAndItsLimit) {
    const Helper helper = signed_up("helper@example.org");
    const json made = created();
    const json expiring = created();
    const auto preview = inspect(helper, made["code"]);
    ASSERT_EQ(preview.status, 200);
    EXPECT_EQ(preview.body["helper_jkt"], helper.keys.thumbprint());
    EXPECT_TRUE(as::uuid(preview.body["helper_session"].get<std::string>()));

    const std::string path = "/v1/assistance/" + made["id"].get<std::string>();
    // Ending one session and letting the other run out gives two different answers: an ended code
    // counts as wrong, while an expired one is named as such.
    EXPECT_EQ(receiver("DELETE", path).status, 204);
    now_ += 600;
    EXPECT_EQ(inspect(helper, made["code"]).type(), "invalid-code");  // ended: one miss
    // Not counted as a miss. The ended code is the first, the loop adds eight to make nine, and
    // the malformed "12" is the tenth, so the next request is held.
    EXPECT_EQ(inspect(helper, expiring["code"]).type(), "expired");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(inspect(helper, "099999999").type(), "invalid-code");
    EXPECT_EQ(inspect(helper, "12").type(), "invalid-code");  // the tenth miss
    const auto held = inspect(helper, "099999999");
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.type(), "rate-limited");
    // The clock has not moved since the first miss, so the full 600 s are still to wait.
    EXPECT_EQ(held.body["retry_after"], 600);
}

}  // namespace

namespace {

TEST_F(AssistanceRoutes, ACodeNamesItsNewestAssistanceEvenAfterAnOlderOneChanges) {
    // Two sessions share one code. Storing the older one again must update its own record, now
    // version 3, without pointing the code back at it; the code still finds version 2 of the newer
    // one.
    ASSERT_TRUE(store_->put_assistance("old", "012345678", R"({"v":1})", 10'000, 1));
    ASSERT_TRUE(store_->put_assistance("new", "012345678", R"({"v":2})", 10'000, 1));
    ASSERT_TRUE(store_->put_assistance("old", "012345678", R"({"v":3})", 10'000, 1));  // a late report
    EXPECT_EQ(store_->assistance_by_code("012345678").value, R"({"v":2})");
    EXPECT_EQ(store_->assistance("old").value, R"({"v":3})");
}

}  // namespace
