// QR sign-in on the new device against a scripted service: the request's start and its code,
// polls, withdrawals, and the finish with its book proof checks, on virtual time.
#include <gtest/gtest.h>

#include <atomic>

#include "account/qr.h"
#include "account/qr_book.h"
#include "scripted_service.h"

namespace {

using nlohmann::json;

// At 24 characters this lies inside the accepted range of 16 to 128, as does the 20-character id
// used for second requests.
const std::string kRequest = "request-of-the-page-0001";
const std::string kChallenge = "8c1f0a2e-5b7d-4e3a-9f60-1d2c3b4a5e6f";
const std::string kScanToken = std::string(43, 'T');
const std::string kExpiresAt = "2026-12-16T22:01:00Z";
const std::string kAccount = "acct-qr";

// Plays the new device, which begins signed out. offer() scripts the service, start() shows a
// code, and proof_for() and tokens() build the approver's and the service's part of the finish
// from that code. The counts of withdrawals and logouts show what the client cleaned up.
class QrTarget : public test_support::ScriptedService {
  protected:
    std::string path() const { return "/v1/auth/qr/" + kChallenge; }
    std::string del() const { return "DELETE " + path(); }

    // The book flag decides which code the client shows: eight members with it, four without. A
    // test that needs its own answer to the start must script it after this call, which sets that
    // route again.
    void offer(bool book) {
        answer("GET /v1/auth/qr/capabilities", 200,
               {{"login_v1", true}, {"book_binding_v1", book}, {"ttl_seconds", 60}});
        answer("POST /v1/auth/qr", 200,
               {{"challenge", kChallenge}, {"scan_token", kScanToken}, {"expires_at", kExpiresAt}});
        // Withdrawal and logout are scripted up front because refused finishes send both, and the
        // tests count them.
        answer(del(), 204);
        answer("POST /v1/auth/logout", 204);
    }
    // A failure comes back as a JSON string holding its code and a success as an object, so
    // callers test is_object() before they read members.
    json start(const std::string& request = kRequest) {
        auto shown = client_->qr_start(request);
        if (!shown) return shown.error().code;
        return json(shown.value().to_json());
    }

    // The approver's proof for the code shown, handing over key at book_version.
    json proof_for(const json& payload, const account::crypto::Key& key, int64_t book_version,
                   const std::string& account = kAccount) {
        account::qr_book::Proof p;
        p.scope = "account-book-v1";
        p.account_id = account;
        p.approver_session = "session";
        p.approver_device = "device";
        p.approver_jkt = "approver-jkt";
        // In this fixture the client is the target, so its own keys fill the target's members here
        // and the approver's are plain text.
        p.target_jkt = client_->api().keys().thumbprint();
        const auto own = client_->api().keys().wrap_public();
        p.target_wrap_key.assign(own.begin(), own.end());
        // Generation, expiry and scan token are taken from the code on show. The client makes a
        // new generation and secret for each book start, so a proof built from an earlier code
        // would not match.
        p.generation = payload["generation"];
        p.expires_at = payload["expires_at"];
        p.scan_hash = account::qr_book::hash(payload["scan_token"].get<std::string>());
        p.preview_hash = account::qr_book::hash(std::string_view("preview"));
        p.book_version = book_version;
        p.wrapped_key = wrapped_for_device(key);
        const auto secret = account::qr::decode_secret(payload["secret"].get<std::string>());
        // Signing comes last, after the fields it covers are set. The secret is read from the code
        // itself, which is how the approver gets it.
        p.sign(secret.value().bytes(), base(), kChallenge);
        return p.to_json();
    }
    json tokens(const std::optional<json>& proof, const std::string& account = kAccount) {
        json me = {{"id", account},
                   {"email", "qr@example.org"},
                   {"name", "qr"},
                   {"initials", "Q"},
                   {"address_book", "unlocked"}};
        json out = {
            {"access_token", "a-qr"}, {"refresh_token", "r-qr"}, {"expires_in", 900u}, {"me", me}};
        // Without a proof the member is absent, not null, as in the reply to a plain sign-in.
        if (proof) out["qr_book"] = *proof;
        return out;
    }
    void serve_book(const account::crypto::Key& key, int64_t version, const std::string& account) {
        const std::string text = R"({"computers":[]})";
        // Account and version go into the seal as well as into the reply. A blob sealed for one
        // version does not open under another, so both have to be given the same number.
        const auto blob = account::crypto::seal_book(
            key, account, static_cast<uint64_t>(version),
            {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        answer("GET /v1/address-book", 200,
               {{"version", version}, {"blob", account::api::b64(blob)}});
    }
    // What a refused finish must leave: no sign-in, the request withdrawn, the new session ended.
    void expect_nothing_kept() {
        // The counts below run from the last clear_seen(), so a test that loops has to clear
        // before each round.
        EXPECT_FALSE(client_->signed_in());
        EXPECT_EQ(client_->book_key().error().code, "device-pending");
        EXPECT_EQ(count(del()), 1);
        // The service has already issued tokens by the time the client refuses the finish, so
        // withdrawing the request is not enough: that session has to be ended too.
        EXPECT_EQ(count("POST /v1/auth/logout"), 1);
        EXPECT_EQ(client_->qr_status(kRequest).error().code, "expired");
    }
};

TEST_F(QrTarget, RequestIdLengths) {
    offer(false);
    // Tries both edges of the accepted range: 15 and 129 fail, 16 and 128 pass.
    const struct {
        size_t length;
        bool accepted;
    } cases[] = {{15, false}, {16, true}, {36, true}, {128, true}, {129, false}};
    for (const auto& c : cases) {
        clear_seen();
        const json shown = start(std::string(c.length, 'r'));
        EXPECT_EQ(shown.is_object(), c.accepted) << c.length;
        if (!c.accepted) {
            EXPECT_EQ(shown, "bad-request");
            // The refusal comes before any request, even the one for capabilities. The 129 case
            // follows an accepted 128, so this also shows that a bad id leaves the running request
            // alone instead of withdrawing it.
            EXPECT_TRUE(seen().empty());
        }
    }
}

TEST_F(QrTarget, PlainCodeHasFourMembers) {
    offer(false);
    const json shown = start();
    ASSERT_TRUE(shown.is_object()) << shown;
    // Compared as text, which fixes the member order and the absence of spaces as well as the
    // values.
    EXPECT_EQ(shown["payload"], R"({"kind":"tovik-account-qr-v1","origin":")" + base() +
                                    R"(","challenge":")" + kChallenge + R"(","scan_token":")" +
                                    kScanToken + R"("})");
    EXPECT_EQ(shown["request"], kRequest);
    EXPECT_EQ(shown["expires_at"], kExpiresAt);
    const json sent = last_body("POST /v1/auth/qr");
    EXPECT_EQ(sent["device"]["wrap_key"], account::api::b64(client_->api().keys().wrap_public()));
    // The generation goes to the service even for a plain sign-in, although the plain code does
    // not carry it.
    EXPECT_EQ(sent["generation"].get<std::string>().size(), 64u);
}

TEST_F(QrTarget, BookCodeAndItsDeadline) {
    offer(true);
    // Taken before the start, in milliseconds from the microsecond clock, because the deadline
    // counts from when the client began and not from the reply.
    const uint64_t started_ms = clock_.wall_us() / 1000;
    // A slow service does not move the deadline the page shows.
    on("POST /v1/auth/qr", [this](const httplib::Request&, httplib::Response& res) {
        // Twenty of the sixty seconds pass inside the request. The deadline must still be
        // started_ms + 60,000; counting from the reply would give 80,000.
        clock_.advance_us(20'000'000);
        reply(res, 200,
              {{"challenge", kChallenge}, {"scan_token", kScanToken}, {"expires_at", kExpiresAt}});
    });
    const json shown = start();
    ASSERT_TRUE(shown.is_object()) << shown;
    EXPECT_EQ(shown["safe_deadline_ms"], started_ms + 60'000);
    const json payload = json::parse(shown["payload"].get<std::string>());
    // The four plain members plus secret, target_wrap_key, generation and expires_at.
    ASSERT_EQ(payload.size(), 8u);
    const std::string secret = payload["secret"], generation = payload["generation"];
    for (const std::string& hex : {secret, generation}) {
        EXPECT_EQ(hex.size(), 64u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // The generation is sent to the service, as the next check shows, so a secret equal to it
    // would no longer be secret.
    EXPECT_NE(secret, generation);
    EXPECT_EQ(generation, last_body("POST /v1/auth/qr")["generation"]);
    // 32 bytes in padded base64: ten full groups give 40 characters, and the two bytes left over
    // give three more and one "=", 44 in all.
    EXPECT_EQ(payload["target_wrap_key"].get<std::string>().size(), 44u);
    EXPECT_TRUE(payload["target_wrap_key"].get<std::string>().ends_with("="));
    EXPECT_EQ(payload["expires_at"], kExpiresAt);
}

TEST_F(QrTarget, ALaterStartWithdrawsTheEarlierRequest) {
    offer(false);
    ASSERT_TRUE(start().is_object());
    ASSERT_TRUE(start("another-request-0002").is_object());
    // Both starts get the same challenge from the script, so the route cannot tell them apart. The
    // single withdrawal belongs to the first, whose id is expired afterwards.
    EXPECT_EQ(count(del()), 1);
    EXPECT_EQ(client_->qr_status(kRequest).error().code, "expired");
}

TEST_F(QrTarget, AStartAnsweredAfterSixtySecondsIsWithdrawn) {
    offer(true);
    on("POST /v1/auth/qr", [this](const httplib::Request&, httplib::Response& res) {
        // One second past the limit. The service has created the request by then, so the client
        // has to withdraw it and not merely drop it.
        clock_.advance_us(61'000'000);
        reply(res, 200,
              {{"challenge", kChallenge}, {"scan_token", kScanToken}, {"expires_at", kExpiresAt}});
    });
    EXPECT_EQ(start(), "expired");
    EXPECT_EQ(count(del()), 1);
    EXPECT_EQ(client_->qr_status(kRequest).error().code, "expired");
}

TEST_F(QrTarget, PollsThatEndTheRequest) {
    // Each of these answers ends the request for good, even a rate limit that might have passed.
    // The "pending" reply without expires_at counts as unreadable and gives "network".
    const struct {
        const char* name;
        int status;
        json body;
        std::string answer;  // the state, or the failure
    } cases[] = {
        {"unreadable status", 200, {{"state", "pending"}}, "network"},
        {"service refusal", 429, {{"type", "rate-limited"}}, "rate-limited"},
        {"cancelled", 200, {{"state", "cancelled"}, {"expires_at", kExpiresAt}}, "cancelled"},
        {"expired", 200, {{"state", "expired"}, {"expires_at", kExpiresAt}}, "expired"},
    };
    for (const auto& c : cases) {
        clear_seen();
        offer(false);
        ASSERT_TRUE(start().is_object()) << c.name;
        answer("GET " + path(), c.status, c.body);
        auto polled = client_->qr_status(kRequest);
        EXPECT_EQ(polled ? polled.value().state : polled.error().code, c.answer) << c.name;
        // The withdrawal is sent in each case, also when the service itself reported the request
        // as cancelled or expired.
        EXPECT_EQ(count(del()), 1) << c.name;
        EXPECT_EQ(client_->qr_status(kRequest).error().code, "expired") << c.name;
    }
}

TEST_F(QrTarget, CancelAndSignOut) {
    offer(false);
    // Cancelling an id that was never started is a no-op and sends nothing.
    client_->qr_cancel_with(kRequest);
    EXPECT_TRUE(seen().empty());
    ASSERT_TRUE(start().is_object());
    answer("GET " + path(), 200, {{"state", "pending"}, {"expires_at", kExpiresAt}});
    EXPECT_EQ(client_->qr_status(kRequest).value().state, "pending");
    // Signing out drops the request locally, without the withdrawal that a cancel would send; the
    // count at the end stays at 0.
    client_->forget();
    EXPECT_EQ(client_->qr_status(kRequest).error().code, "expired");
    EXPECT_EQ(client_->qr_finish(kRequest).error().code, "expired");
    EXPECT_EQ(count(del()), 0);
}

TEST_F(QrTarget, FinishWithTheBookTable) {
    const account::crypto::Key key = account::crypto::new_key();
    // Changes the first character and keeps the length, so only the value is wrong. The choice
    // between 'a' and 'b' guarantees a difference: "2026..." becomes "a026...", while a text
    // starting with 'a' gets a 'b'.
    const auto off_by_one = [](json proof, const char* name) {
        std::string text = proof[name];
        text[0] = text[0] == 'a' ? 'b' : 'a';
        proof[name] = text;
        return proof;
    };
    const struct {
        const char* name;
        // Receives the honest, already signed proof and returns what the service passes on;
        // nullopt leaves it out of the reply.
        std::function<std::optional<json>(const json& proof)> shape;
        // The version the approver vouches for is a lower limit for what the service may serve.
        // Version 3 against a stored 2 is "damaged", version 3 against no book is "not-found", and
        // version 0 against no book signs in.
        int64_t proof_version;
        std::optional<int64_t> stored;  // none: the account has no book
        std::string answer;             // "" when signed in
    } cases[] = {
        {"signed in", [](const json& p) { return p; }, 1, 1, ""},
        {"no proof", [](const json&) { return std::nullopt; }, 1, 1, "damaged"},
        {"generation off", [&](const json& p) { return off_by_one(p, "generation"); }, 1, 1,
         "damaged"},
        {"expiry off", [&](const json& p) { return off_by_one(p, "expires_at"); }, 1, 1, "damaged"},
        {"scan hash off", [&](const json& p) { return off_by_one(p, "scan_hash"); }, 1, 1,
         "damaged"},
        {"no book yet", [](const json& p) { return p; }, 0, std::nullopt, ""},
        {"no book at version 3", [](const json& p) { return p; }, 3, std::nullopt, "not-found"},
        {"book older than the proof", [](const json& p) { return p; }, 3, 2, "damaged"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // An account of its own per case: what one case trusted does not raise the next's floor.
        const std::string account = "acct-" + std::to_string(++n);
        clear_seen();
        offer(true);
        const json shown = start();
        ASSERT_TRUE(shown.is_object()) << c.name;
        const json payload = json::parse(shown["payload"].get<std::string>());
        // Scripted only after the start, because the proof needs the secret and generation that
        // this code shows.
        answer("POST " + path() + "/finish", 200,
               tokens(c.shape(proof_for(payload, key, c.proof_version, account)), account));
        if (c.stored) {
            serve_book(key, *c.stored, account);
        } else {
            answer("GET /v1/address-book", 404, {{"type", "not-found"}});
        }
        auto me = client_->qr_finish(kRequest);
        EXPECT_EQ(me ? "" : me.error().code, c.answer) << c.name;
        if (c.answer.empty()) {
            EXPECT_EQ(me.value().id, account);
            EXPECT_TRUE(client_->book_key().value() == key) << c.name;
            // Signing in records the version of the book that was served, or 0 when the account
            // has none yet.
            EXPECT_EQ(client_->seen(account).value(), c.stored.value_or(0)) << c.name;
            EXPECT_EQ(client_->qr_finish(kRequest).error().code, "expired") << c.name;
            EXPECT_EQ(count(del()), 0) << c.name;
            // Signs out so that the next case starts as a new device again. Refused cases need no
            // such step, since they leave no sign-in behind.
            client_->forget();
        } else {
            expect_nothing_kept();
        }
    }
}

TEST_F(QrTarget, PlainFinishRefusesAProof) {
    offer(false);
    ASSERT_TRUE(start().is_object());
    // The proof holds nothing but a scope. For a plain code its mere presence is refused, without
    // regard to its contents.
    answer("POST " + path() + "/finish", 200, tokens(json{{"scope", "account-book-v1"}}));
    EXPECT_EQ(client_->qr_finish(kRequest).error().code, "damaged");
    expect_nothing_kept();
}

TEST_F(QrTarget, FinishAfterSixtySecondsSendsOnlyTheWithdrawal) {
    offer(false);
    ASSERT_TRUE(start().is_object());
    // The service would accept this finish, so the refusal can come only from the client's own
    // 60-second limit.
    answer("POST " + path() + "/finish", 200, tokens(std::nullopt));
    clock_.advance_us(61'000'000);
    EXPECT_EQ(client_->qr_finish(kRequest).error().code, "expired");
    EXPECT_EQ(count("POST " + path() + "/finish"), 0);
    EXPECT_EQ(count(del()), 1);
}

TEST_F(QrTarget, IdentityChangesDuringTheFinish) {
    for (const bool temporary : {false, true}) {
        clear_seen();
        offer(false);
        ASSERT_TRUE(start().is_object());
        std::optional<account::TemporaryIdentityHandle> handle;
        // The handler runs while qr_finish() waits for its reply, which places the identity change
        // between the request and the commit. The tokens are still sent, so the client has to
        // refuse a reply that is valid in itself.
        on("POST " + path() + "/finish", [&](const httplib::Request&, httplib::Response& res) {
            if (temporary) {
                handle = client_->begin_temporary_identity("remote help").value();
            } else {
                client_->forget();
            }
            reply(res, 200, tokens(std::nullopt));
        });
        // Either change clears the QR state, so the commit finds no request of its own.
        EXPECT_EQ(client_->qr_finish(kRequest).error().code, "expired") << temporary;
        if (handle) {
            // The temporary identity is ended before the checks and the next round, so that both
            // look at the client without one.
            EXPECT_FALSE(client_->end_temporary_identity(*handle));
        }
        expect_nothing_kept();
    }
}

TEST_F(QrTarget, CancelAfterTheFinishSignsOut) {
    offer(false);
    ASSERT_TRUE(start().is_object());
    answer("POST " + path() + "/finish", 200, tokens(std::nullopt));
    ASSERT_TRUE(client_->qr_finish(kRequest).ok());
    ASSERT_TRUE(client_->signed_in());
    EXPECT_EQ(count(del()), 0);
    // A finished request answers "expired" to a status poll, yet a cancel with its id is still
    // recognised. It undoes the sign-in and sends the withdrawal that the finish had not needed.
    client_->qr_cancel_with(kRequest);
    EXPECT_FALSE(client_->signed_in());
    EXPECT_EQ(count(del()), 1);
}

TEST_F(QrTarget, OwnedCancelOfAnOlderCopy) {
    offer(false);
    ASSERT_TRUE(start().is_object());
    // A copy by value, which stays usable after the second start has replaced the request inside
    // the client.
    const account::qr::Target older = client_->qr_target(kRequest).value();
    ASSERT_TRUE(start("another-request-0002").is_object());
    answer(del(), 404, {{"type", "not-found"}});  // ignored
    // Withdraws only the request named by the copy. The newer one survives, and the 404 for a
    // request already gone is not treated as a failure.
    client_->qr_cancel_owned(older, std::nullopt);
    EXPECT_TRUE(client_->qr_target("another-request-0002").ok());
    EXPECT_EQ(count(del()), 2);  // by the second start, and by this cancel

    // A copy taken before the sign-in finished withdraws nothing afterwards.
    const account::qr::Target before = client_->qr_target("another-request-0002").value();
    answer("POST " + path() + "/finish", 200, tokens(std::nullopt));
    ASSERT_TRUE(client_->qr_finish("another-request-0002").ok());
    // Differs from qr_cancel_with(), which signs out after a finish: a copy from before the finish
    // neither withdraws nor ends the sign-in.
    client_->qr_cancel_owned(before, std::nullopt);
    EXPECT_EQ(count(del()), 2);
    EXPECT_TRUE(client_->signed_in());
}

TEST(QrCapabilities, ItsOwnRequestUnderTheTransportsRule) {
    // An origin of only blanks and a slash is answered with both features off, not with a failure.
    EXPECT_EQ(json(account::qr::capabilities(" / ", "ua").value().to_json()),
              (json{{"login_v1", false}, {"book_binding_v1", false}, {"ttl_seconds", 60}}));
    // Plain http is refused for an ordinary host before connecting. For the loopback address below
    // it is allowed, so that call gets as far as the connection and fails with "network", which
    // relies on nothing listening on port 1.
    EXPECT_EQ(account::qr::capabilities("http://account.example", "ua").error().code, "damaged");
    EXPECT_EQ(account::qr::capabilities("http://127.0.0.1:1", "ua").error().code, "network");
}

}  // namespace

namespace {

// The page polls the status while a finish runs, and a second finish of the same request may
// come: one finish signs in, the other answers "expired", and the polls see the request or its
// end, never half of it.
TEST_F(QrTarget, PollsAndTwoFinishesTogether) {
    offer(false);
    ASSERT_TRUE(start().is_object());
    // Unlike the states in PollsThatEndTheRequest, "approved" leaves the request alive, so the
    // polls can repeat it until a finish takes the request.
    answer("GET " + path(), 200, {{"state", "approved"}, {"expires_at", kExpiresAt}});
    answer("POST " + path() + "/finish", 200, tokens(std::nullopt));
    std::atomic<bool> finishing{true};
    std::vector<std::thread> polls;
    for (int i = 0; i < 3; ++i) {
        polls.emplace_back([&] {
            while (finishing) {
                auto polled = client_->qr_status(kRequest);
                if (polled) {
                    EXPECT_EQ(polled.value().state, "approved");
                } else {
                    EXPECT_EQ(polled.error().code, "expired");
                }
            }
        });
    }
    // Both start as failures with a code that no finish gives, so a result that was never written
    // would show up as "unset".
    account::Result<account::Me, account::Failure> first = account::Failure("unset"),
                                                   second = account::Failure("unset");
    std::thread one([&] { first = client_->qr_finish(kRequest); });
    std::thread two([&] { second = client_->qr_finish(kRequest); });
    one.join();
    two.join();
    // The polls are stopped only after both finishes have returned, so they run across the moment
    // the sign-in is committed. Joining them before the flag is cleared would never end.
    finishing = false;
    for (auto& poll : polls) poll.join();
    // Compares two booleans, so it holds only when exactly one finish succeeded; which one is left
    // to the scheduler.
    EXPECT_NE(first.ok(), second.ok());
    const auto& refused = first.ok() ? second : first;
    EXPECT_EQ(refused.error().code, "expired");
    EXPECT_TRUE(client_->signed_in());
    // The losing finish is refused inside the client and does not reach the service a second time.
    EXPECT_EQ(count("POST " + path() + "/finish"), 1);
}

}  // namespace
