// Remote help's calls against a scripted service: what each request carries (method, path, body
// keys in order, the proof and never a token for the receiver), the reply checks, the ended
// receiver, the capabilities probe and the helper's claim guard.
#include <sodium.h>

#include "support/signing_identity.h"
#include "account/assistance_receiver.h"
#include "base/base64.h"
#include "scripted_service.h"

namespace {

namespace as = account::assistance;
using nlohmann::json;

constexpr const char* kId = "11111111-2222-4333-8444-555555555555";
constexpr const char* kClaim = "66666666-7777-4888-8999-aaaaaaaaaaaa";
constexpr const char* kHelper = "0a0b0c0d-0000-4000-8000-000000000001";
constexpr const char* kSession = "0a0b0c0d-0000-4000-8000-000000000002";

using Identity = test_support::SigningIdentity;

// Parsing as ordered_json keeps the members as they stood on the wire, where plain json would sort
// them by name and hide a change of order. An empty body makes parse throw, so a caller has to
// deal with requests without one first.
std::vector<std::string> keys_in_order(const std::string& raw) {
    std::vector<std::string> out;
    const auto parsed = nlohmann::ordered_json::parse(raw);
    for (const auto& [k, v] : parsed.items()) out.push_back(k);
    return out;
}

// The "x" of the request proof's key.
std::string proof_key(const std::string& proof) {
    // A proof is a compact JWT, so the part before the first dot is its header, and the header's
    // "jwk" holds the public key.
    const std::string header = proof.substr(0, proof.find('.'));
    std::string b64 = header;
    // JWTs use the URL-safe alphabet without padding. The two odd characters are mapped back and
    // '=' added up to a multiple of four, so 42 characters, say, become 44 before from_base64 sees
    // them.
    for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (b64.size() % 4) b64 += '=';
    const auto bytes = base::from_base64(b64).value();
    return json::parse(std::string(bytes.begin(), bytes.end()))["jwk"]["x"];
}

// Plays the shared machine's side of a session. receiver() or created() builds the object under
// test from nonce_, temporary_ and the test clock, and status() scripts the reply that poll()
// checks against those same values. The receiver is given a pointer to clock_, so it must not be
// used once the fixture is gone.
class Assistance : public test_support::ScriptedService {
  protected:
    // Expiries travel in whole seconds while the clock counts microseconds. The clock stands still
    // until a test advances it, so two calls in one test agree and limits can be tested to the
    // second.
    int64_t now_s() const { return static_cast<int64_t>(clock_.wall_us() / 1'000'000); }

    // Preparing a receiver sends no request. The first one goes out with create(), so a test can
    // script the reply to it on either side of this call.
    std::shared_ptr<as::Receiver> receiver() {
        const std::string url = base();
        as::Receiver::Setup setup{url, "2.0", nonce_, temporary_.pk, "Desk", "linux", &clock_};
        auto made = as::Receiver::prepare(setup, temporary_.signer());
        EXPECT_TRUE(made.ok());
        return made.value();
    }
    // A value of zero or less makes a session that has run out by the time it is created.
    void answer_created(int64_t ahead) {
        answer("POST /v1/assistance", 200, {{"id", kId}, {"code", "012345678"}, {"expires_at", now_s() + ahead}});
    }
    std::shared_ptr<as::Receiver> created() {
        answer_created(600);
        auto r = receiver();
        EXPECT_TRUE(r->create().ok());
        return r;
    }
    // State and claim are chosen separately, so that a test can build pairs that do not belong
    // together, such as "pending" with a claim.
    json status(const std::string& state, bool claimed) {
        json s = {{"id", kId},      {"state", state},      {"authority_nonce", as::hex(nonce_)},
                  {"host_key", as::hex(temporary_.pk)}, {"name", "Desk"}, {"platform", "linux"},
                  {"expires_at", now_s() + 600}};
        if (claimed) {
            // The claim members come as one group: the claim's id, who the helper is, and the
            // viewer key that later ends up in ClaimFacts.
            s.update({{"claim_id", kClaim},
                      {"helper_account", kHelper},
                      {"helper_session", kSession},
                      {"helper_jkt", "jkt"},
                      {"helper_email", "h@example.org"},
                      {"viewer_key", as::hex(viewer_.pk)}});
        }
        return s;
    }
    std::string path(const std::string& tail = "") const { return std::string("/v1/assistance/") + kId + tail; }

    // Differs from Key32{}, which StatusAndKeyReplies uses as the nonce of some other session.
    as::Key32 nonce_{7};
    // The receiver's signer and the host_key it announces both come from this identity; viewer_
    // below plays the helper's end.
    Identity temporary_;
    Identity viewer_;
};

// Walks one session from create to end, then compares all recorded requests with a table. Calls
// that must stay local show up as rows that are absent: the second create() and the oversized
// report.
TEST_F(Assistance, ReceiverRequestsCarryTheirOwnProofAndNoToken) {
    // With an account signed in there is a token and a client proof key, so the checks for no
    // Authorization header and for a different key have something to tell apart.
    sign_in(kHelper);
    answer_created(600);
    auto r = receiver();
    ASSERT_TRUE(r->create().ok());
    EXPECT_TRUE(r->create().ok());  // answered from what it holds
    EXPECT_EQ(count("POST /v1/assistance"), 1);

    answer("GET " + path(), 200, status("claimed", true));
    auto polled = r->poll();
    ASSERT_TRUE(polled.ok()) << polled.error().code;
    // The facts are copied out of the poll, and ready, approve and prepare_report below are all
    // called with this one claim.
    const as::ClaimFacts facts = *polled.value().claim;
    EXPECT_EQ(facts.viewer_key, viewer_.pk);
    answer("POST " + path("/ready"), 200, {{"id", kId}, {"claim_id", kClaim}, {"ready", true}, {"expires_at", now_s() + 600}});
    // Calls with no result to give return an optional failure, so false means success here and for
    // heartbeat() and end().
    EXPECT_FALSE(r->ready(facts));
    answer("POST " + path("/heartbeat"), 204);
    EXPECT_FALSE(r->heartbeat());
    // A 500 comes back as "network", yet the request was made and keeps its row in the table
    // below.
    answer("POST " + path("/approve"), 500);
    EXPECT_EQ(r->approve(facts).error().code, "network");
    // 2000 bytes of details are accepted and 2001 refused with "bad-request". The draft is made
    // locally and already has its report_id, which the scripted reply has to repeat, so that reply
    // can only be written afterwards.
    auto draft = r->prepare_report(facts, "bank", std::string(2000, 'd'));
    ASSERT_TRUE(draft.ok());
    EXPECT_EQ(r->prepare_report(facts, "bank", std::string(2001, 'd')).error().code, "bad-request");
    answer("POST " + path("/report"), 200, {{"report_id", draft.value().report_id}, {"claim_id", kClaim}, {"stored_at", 5}});
    EXPECT_TRUE(r->report(draft.value()).ok());
    answer("DELETE " + path(), 204);
    EXPECT_FALSE(r->end());

    // Requests in the order of the calls above, each with its body's members in order. An empty
    // list stands for a request with no body at all, not for an empty object.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"POST /v1/assistance",
         {"authority_nonce", "host_key", "discovery_secret", "report_hash", "name", "platform", "proof"}},
        {"GET " + path(), {}},
        {"POST " + path("/ready"), {"claim_id"}},
        {"POST " + path("/heartbeat"), {}},
        {"POST " + path("/approve"), {"claim_id"}},
        {"POST " + path("/report"), {"claim_id", "report_id", "report_cap", "claimed", "details"}},
        {"DELETE " + path(), {}},
    };
    // The local variable hides the fixture's method of the same name, so the call has to go
    // through this.
    const auto seen = this->seen();
    ASSERT_EQ(seen.size(), expected.size());
    // The key of the first proof is the reference for the rest: one receiver signs all its
    // requests with one key, and that key is not the account client's.
    const std::string own_key = proof_key(*seen[0].dpop);
    EXPECT_NE(own_key, client_->api().keys().jwk_x());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].request, expected[i].first);
        EXPECT_EQ(seen[i].raw.empty() ? std::vector<std::string>{} : keys_in_order(seen[i].raw), expected[i].second)
            << seen[i].request;
        ASSERT_TRUE(seen[i].dpop) << seen[i].request;
        EXPECT_EQ(proof_key(*seen[i].dpop), own_key);
        EXPECT_FALSE(seen[i].authorization) << seen[i].request;
    }
    // 64 bytes take 88 characters in padded base64: 21 full groups of three bytes and one byte
    // over make 22 groups of four characters.
    EXPECT_EQ(seen[0].body["proof"].get<std::string>().size(), 88u);
    EXPECT_EQ(seen[0].body["host_key"], as::hex(temporary_.pk));
    // Index 5 is the report in the table above; the second argument of prepare_report travels as
    // "claimed".
    EXPECT_EQ(seen[5].body["claimed"], "bank");
}

// The expiry must lie after now and at most 660 seconds ahead: 660 passes and 661 does not, while
// 0 and -5 count as already over.
TEST_F(Assistance, CreatedExpiryWindow) {
    for (const auto& [ahead, ok] : std::vector<std::pair<int64_t, bool>>{{661, false}, {660, true}, {0, false}, {-5, false}}) {
        answer_created(ahead);
        // Each row needs a new receiver, because one that has been created answers create() from
        // what it holds and would not read the next reply.
        auto made = receiver()->create();
        EXPECT_EQ(made.ok() ? "ok" : made.error().code, ok ? "ok" : "damaged") << ahead;
    }
    // The literal is a double, so the member is no integer in the JSON. A reply of the wrong form
    // is "network", while a well-formed one with an unacceptable value is "damaged".
    answer("POST /v1/assistance", 200, {{"id", kId}, {"code", "012345678"}, {"expires_at", 1e12}});
    EXPECT_EQ(receiver()->create().error().code, "network");
}

TEST_F(Assistance, EndedReceiverAsksNothingButStillReports) {
    auto r = created();
    answer("GET " + path(), 200, status("claimed", true));
    // The facts have to be fetched while the session lives, since the calls after end() still need
    // them as arguments.
    const as::ClaimFacts facts = *r->poll().value().claim;
    answer("DELETE " + path(), 503);
    EXPECT_EQ(r->end()->code, "network");  // ended all the same
    // Forgets the create, poll and delete requests, so that the empty list below speaks for the
    // four refused calls alone.
    clear_seen();
    EXPECT_EQ(r->heartbeat()->code, "expired");
    EXPECT_EQ(r->ready(facts)->code, "expired");
    EXPECT_EQ(r->approve(facts).error().code, "expired");
    EXPECT_EQ(r->create().error().code, "expired");
    EXPECT_TRUE(seen().empty());
    // Reporting is the one call here that still works after the end, and it takes an empty
    // category and empty details.
    auto draft = r->prepare_report(facts, "", "");
    answer("POST " + path("/report"), 200, {{"report_id", draft.value().report_id}, {"claim_id", kClaim}, {"stored_at", 0}});
    EXPECT_EQ(r->report(draft.value()).error().code, "damaged");  // stored_at 0
    // The request did go out, so "damaged" is a verdict on the reply and not a refusal to ask.
    EXPECT_EQ(count("POST " + path("/report")), 1);
}

// Replies that parse well but contradict themselves or the session must be "damaged", first for
// the status and then for the service's key list.
TEST_F(Assistance, StatusAndKeyReplies) {
    auto r = created();
    struct Case {
        const char* what;
        json reply;
        const char* verdict;
    };
    // The claim members and the state must agree both ways, and the state's name is compared with
    // its case.
    json claimed_without = status("claimed", false);
    json pending_with = status("pending", true);
    json cased = status("Pending", false);
    json other_nonce = status("pending", false);
    other_nonce["authority_nonce"] = as::hex(as::Key32{});
    // An ended session may still carry its claim. A report_until of 0 is read as no deadline and
    // comes out empty, while ended_at is kept.
    json ended = status("ended", true);
    ended["report_until"] = 0;
    ended["ended_at"] = now_s();
    for (const Case& c : std::initializer_list<Case>{{"claimed without a claim", claimed_without, "damaged"},
                                                     {"pending with a claim", pending_with, "damaged"},
                                                     {"state in other case", cased, "damaged"},
                                                     {"another nonce", other_nonce, "damaged"},
                                                     {"ended", ended, "ok"}}) {
        answer("GET " + path(), 200, c.reply);
        auto got = r->poll();
        EXPECT_EQ(got.ok() ? "ok" : got.error().code, c.verdict) << c.what;
        if (got.ok()) {
            EXPECT_FALSE(got.value().report_until.has_value());
            EXPECT_TRUE(got.value().ended_at.has_value());
        }
    }

    // A list of 33 keys is refused even though each entry is valid by itself; the last row shows
    // that two are accepted.
    std::vector<Identity> service(33);
    // A key's id is derived from the key: the first 8 bytes of its SHA-256 as 16 hex digits. This
    // lets the client check the id against the key.
    auto key_json = [](const Identity& k) {
        const auto d = as::sha256(k.pk);
        return json{{"kid", as::hex(std::span(d).first(8))}, {"public_key", base::to_base64(k.pk)}};
    };
    json many = json::array();
    for (const auto& k : service) many.push_back(key_json(k));
    json mismatched = json::array({key_json(service[0])});
    // The entry now has the id of key 0 beside the bytes of key 1, each valid alone but not as a
    // pair.
    mismatched[0]["public_key"] = base::to_base64(service[1].pk);
    for (const auto& [reply, verdict] : std::vector<std::pair<json, std::string>>{
             {{{"keys", many}}, "damaged"},
             {{{"keys", json::array()}}, "damaged"},
             {json::object(), "damaged"},
             {{{"keys", mismatched}}, "damaged"},
             {{{"keys", json::array({key_json(service[0]), key_json(service[1])})}}, "ok"}}) {
        answer("GET /v1/network/keys", 200, reply);
        auto got = r->network_keys();
        EXPECT_EQ(got.ok() ? "ok" : got.error().code, verdict) << reply.dump().substr(0, 80);
    }
}

// An empty origin means no service and is a successful "not available", whereas a plain http
// origin on another host is an error. Neither sends a request.
TEST_F(Assistance, Capabilities) {
    EXPECT_EQ(as::capabilities("", "ua").value().to_json().dump(), R"({"available":false})");
    EXPECT_EQ(as::capabilities("http://acct.example", "ua").error().code, "damaged");
    EXPECT_TRUE(seen().empty());
    // No answer is scripted for the probe yet, so this is what a service without the route looks
    // like to the caller.
    EXPECT_EQ(as::capabilities(base(), "ua").error().code, "unavailable");
    answer("GET /v1/assistance/capabilities", 200, {{"guest_v1", true}, {"ttl_seconds", 600}});
    // A trailing slash on the origin does no harm, and guest_v1 from the reply turns into
    // "available".
    EXPECT_EQ(as::capabilities(base() + "/", "ua").value().to_json().dump(), R"({"available":true,"ttl_seconds":600})");
    const auto asked = seen().back();
    EXPECT_FALSE(asked.dpop);
    EXPECT_FALSE(asked.authorization);
}

// Plays the helper's side, which goes through the signed-in client_ instead of a receiver. The
// session is the same one: nonce_ and temporary_ now appear in the service's replies, and viewer_
// signs the claim.
class AssistanceHelper : public Assistance {
  protected:
    void SetUp() override {
        Assistance::SetUp();
        sign_in(kHelper);
        script();
    }
    // The service's answers, with expiries counted from now.
    void script() {
        // The reply names the account and the thumbprint of the client's own key. Inspect checks
        // that thumbprint, so it is read from client_ here and not written as a constant.
        answer("POST /v1/assistance/inspect", 200,
               {{"id", kId},
                {"preview", "preview-token"},
                {"authority_nonce", as::hex(nonce_)},
                {"host_key", as::hex(temporary_.pk)},
                {"name", "Desk"},
                {"platform", "linux"},
                {"helper_account", kHelper},
                {"helper_session", kSession},
                {"helper_jkt", client_->api().keys().thumbprint()},
                {"expires_at", now_s() + 600}});
        // The host key appears twice, at the top and inside "pair", with the same value as in the
        // inspect reply.
        answer("POST " + path("/claim"), 200,
               {{"id", kId},
                {"claim_id", kClaim},
                {"host_key", as::hex(temporary_.pk)},
                {"pair", {{"secret", as::hex(as::Key32{9})}, {"host_key", as::hex(temporary_.pk)}}},
                {"expires_at", now_s() + 600}});
        answer("GET " + path("/ready"), 200, {{"id", kId}, {"claim_id", kClaim}, {"ready", true}, {"expires_at", now_s() + 600}});
    }
    // Inspect has to come first, because the claim sends back its preview token and signs over
    // values from its reply.
    as::HelperClaim claimed() {
        auto preview = client_->assistance_inspect("012345678", viewer_.pk);
        EXPECT_TRUE(preview.ok()) << preview.error().code;
        auto claim = client_->assistance_claim(preview.value(), viewer_.pk, viewer_.signer());
        EXPECT_TRUE(claim.ok()) << claim.error().code;
        return claim.value();
    }
};

TEST_F(AssistanceHelper, CallsCarryTokenAndSignedProof) {
    // A code has nine digits; eight are refused before anything is sent.
    EXPECT_EQ(client_->assistance_inspect("12345678", viewer_.pk).error().code, "invalid-code");
    EXPECT_TRUE(seen().empty());
    const as::HelperClaim claim = claimed();
    EXPECT_EQ(claim.pair_secret, as::Key32{9});
    EXPECT_EQ(client_->assistance_ready(claim).value(), true);
    EXPECT_FALSE(client_->assistance_wait_ready(claim));

    const auto seen = this->seen();
    // Inspect, claim and at least one readiness query. The exact number of queries is left open,
    // since two calls above ask for it.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].request, "POST /v1/assistance/inspect");
    EXPECT_EQ(keys_in_order(seen[0].raw), (std::vector<std::string>{"code", "viewer_key"}));
    EXPECT_EQ(seen[1].request, "POST " + path("/claim"));
    EXPECT_EQ(keys_in_order(seen[1].raw), (std::vector<std::string>{"code", "preview", "viewer_key", "proof"}));
    EXPECT_EQ(seen[2].request, "GET " + path("/ready"));
    for (const auto& s : seen) {
        // Unlike the receiver, the helper sends the account's token with each request, together
        // with a proof by the client's own key.
        EXPECT_EQ(s.authorization, "DPoP a-" + std::string(kHelper)) << s.request;
        EXPECT_EQ(proof_key(*s.dpop), client_->api().keys().jwk_x());
    }
    // The proof is the viewer identity's signature over the helper message.
    const auto proof = account::api::read_b64(seen[1].body["proof"]).value();
    // Code and preview enter the message as hashes, next to the origin, both keys, the account,
    // the session and the expiry. now_s() + 600 equals the scripted expiry only while the clock
    // has not moved, so this must stay above the advance.
    const auto message = as::helper_message({base(), kId, nonce_, as::sha256("012345678"), as::sha256("preview-token"),
                                             viewer_.pk, kHelper, kSession, client_->api().keys().thumbprint(),
                                             temporary_.pk, static_cast<uint64_t>(now_s() + 600)});
    // verify returns a failure when the signature does not fit, so false is a match.
    EXPECT_FALSE(as::verify(viewer_.pk, message, proof));

    // One second past the 600 the claim lives for. The client decides this by itself, without
    // asking the service.
    clock_.advance_us(601'000'000);
    clear_seen();
    EXPECT_EQ(client_->assistance_ready(claim).error().code, "expired");
    EXPECT_TRUE(this->seen().empty());
}

TEST_F(AssistanceHelper, InspectRefusesAPreviewForAnotherDevice) {
    // Only helper_jkt is wrong here; account, session and host key match, so nothing else explains
    // the refusal.
    answer("POST /v1/assistance/inspect", 200,
           {{"id", kId}, {"preview", "p"}, {"authority_nonce", as::hex(nonce_)}, {"host_key", as::hex(temporary_.pk)},
            {"name", "Desk"}, {"platform", "linux"}, {"helper_account", kHelper}, {"helper_session", kSession},
            {"helper_jkt", "another-key"}, {"expires_at", now_s() + 600}});
    EXPECT_EQ(client_->assistance_inspect("012345678", viewer_.pk).error().code, "damaged");
}

// with_assistance_claim runs a step only while the claim still belongs to the signed-in account.
// Each case alters the claim or the client after a good claim, then checks both the verdict and
// whether the step ran.
TEST_F(AssistanceHelper, ClaimGuard) {
    struct Case {
        const char* what;
        std::function<void(as::HelperClaim&)> change;
        const char* verdict;
    };
    // The first two rows leave the claim alone and differ only in what the step returns. The
    // expiry row advances the clock by exactly 600 seconds, so reaching the expiry is already too
    // late.
    const std::vector<Case> cases = {
        {"as claimed", [](as::HelperClaim&) {}, "ok"},
        {"a failing step", [](as::HelperClaim&) {}, "native-proof"},
        {"another origin", [](as::HelperClaim& c) { c.origin += "/x"; }, "damaged"},
        {"past the expiry", [this](as::HelperClaim&) { clock_.advance_us(600'000'000); }, "unauthorized"},
        {"refresh token deleted",
         [this](as::HelperClaim&) { secrets_->items.erase(std::string(account::kRefreshTokenItem)); },
         "unauthorized"},
        {"signed out", [this](as::HelperClaim&) { client_->sign_out(); }, "unauthorized"},
        {"temporary identity", [this](as::HelperClaim& c) {
             client_->sign_out();
             auto handle = client_->begin_temporary_identity("help");
             ASSERT_TRUE(handle.ok());
             // Takes over the current generation so that the claim is not turned away for an old
             // one, which leaves the temporary identity as the reason for "busy".
             c.generation = client_->book_generation();
         }, "busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases sign out, delete the refresh token or move the clock, so each starts with
        // a new sign-in and with expiries counted from the present time.
        sign_in(kHelper);
        script();
        as::HelperClaim claim = claimed();
        c.change(claim);
        // The verdict alone could not tell a step that failed from a guard that never let it run,
        // so this case is picked by name.
        const bool fails = std::string(c.what) == "a failing step";
        bool ran = false;
        // A step reports failure by returning a text and success by returning nothing. Its text
        // does not reach the code, which is "native-proof".
        auto got = client_->with_assistance_claim(claim, [&]() -> std::optional<std::string> {
            ran = true;
            return fails ? std::optional<std::string>("step failed") : std::nullopt;
        });
        EXPECT_EQ(got ? got->code : "ok", c.verdict);
        // In every other case the refusal has to come before the step, so that nothing is done
        // with a claim that no longer holds.
        EXPECT_EQ(ran, std::string(c.verdict) == "ok" || fails);
    }
}

}  // namespace
