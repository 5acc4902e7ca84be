// The address book on the client: owner handles, the status query, set-up, load and save, and
// requests bound to the identity generation, against a scripted service on virtual time.
#include "account/book.h"
#include "account/b64_field.h"
#include "account/device_keys.h"
#include "account/recovery.h"
#include "account/trust.h"
#include "scripted_service.h"

namespace {

using account::crypto::Key;
using nlohmann::json;

// Starts each test signed in as "acct-1" and works on what the client keeps between calls: the
// generation, the cached book key and the keychain items in secrets_. Trust record and remembered
// version are written or erased directly there, which lets a test choose what the device already
// knows before a reply arrives.
class Book : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
    }
    // Read at the moment of the call, because each sign-in or forget() makes an earlier number
    // useless.
    uint64_t gen() { return client_->book_generation(); }
    // Writes the record in the client's own text form. The fingerprint covers origin, account and
    // key together, and the version is the lowest one the device will still accept from the
    // service.
    void trust(const Key& key, int64_t version) {
        secrets_->items[client_->trust_name("acct-1")] =
            account::trust::text({account::trust::fingerprint(base(), "acct-1", key), version});
    }
    // The version is sealed into the blob as well as written beside it, so a blob moved under
    // another number does not open.
    json book_body(const Key& key, int64_t version, std::string_view plain) {
        const auto blob = account::crypto::seal_book(
            key, "acct-1", static_cast<uint64_t>(version),
            {reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
        return {{"version", version}, {"blob", account::api::b64(blob)}};
    }
    // Tells an item that is absent from one that is empty.
    std::optional<std::string> item(const std::string& name) {
        const auto it = secrets_->items.find(name);
        if (it == secrets_->items.end()) return std::nullopt;
        return it->second;
    }

    const Key key_ = account::crypto::new_key();
};

// A handle is the client's instance id, a dash and the generation as 16 hex digits. It is good
// only for the client that made it and only until the generation moves on.
TEST_F(Book, OwnerHandlesNameOneGeneration) {
    const std::string owner = client_->book_owner();
    // 32 characters of instance id, one dash and 16 digits make 49, which is why the number starts
    // at 33 below.
    ASSERT_EQ(owner.size(), 49u);
    EXPECT_EQ(owner.substr(0, 33), client_->instance_id() + "-");
    EXPECT_EQ(owner.substr(33), "0000000000000001");  // the sign-in advanced it once
    EXPECT_EQ(client_->book_owner_generation(owner).value(), 1u);
    EXPECT_FALSE(client_->check_book_owner(owner));
    // Nothing but the exact form is accepted: not an empty text, a trailing space, another
    // instance's id, or the right number without its leading zeros.
    for (const std::string& foreign :
         {std::string(), owner + " ", std::string(32, '0') + owner.substr(32),
          owner.substr(0, 33) + "1"}) {
        EXPECT_EQ(client_->book_owner_generation(foreign).error().code, "unauthorized") << foreign;
    }
    // Forgetting advances the generation, so both the old handle and the bare number 1 are now
    // stale.
    client_->forget();
    EXPECT_EQ(client_->check_book_owner(owner)->code, "unauthorized");
    EXPECT_EQ(client_->book_status_at(1).error().code, "unauthorized");
    while (client_->book_generation() < 10) client_->forget();
    // Generation 10 ends in "a", which shows that the number is written in hexadecimal.
    EXPECT_EQ(client_->book_owner().substr(33), "000000000000000a");
}

// The state follows from three things: the service's status, whether it holds a copy of the key
// for this device, and which key the device trusts. A key already trusted turns a missing or
// different copy into "damaged", where a new device would see "setup" or accept the key.
TEST_F(Book, StatusQueryStates) {
    const Key other = account::crypto::new_key();
    struct Case {
        const char* name;
        json reply;
        std::optional<Key> trusted;
        std::string expect;  // "setup", "locked", "unlocked" or a failure code
        bool key_cached;
    };
    // "Active" with a capital is not "active", so that row stays locked although its copy would
    // open. The 104 bytes of 7 have the length of a real wrapped key but do not open, which is
    // "damaged"; text that is no base64, or a missing flag, is already "network".
    const Case cases[] = {
        {"setup", keys("active", false, std::nullopt), std::nullopt, "setup", false},
        {"no copy although trusted", keys("active", false, std::nullopt), key_, "damaged", false},
        {"pending", keys("pending", true, std::nullopt), std::nullopt, "locked", false},
        {"pending with a copy", keys("Active", false, key_), key_, "locked", false},
        {"unlocked", keys("active", true, key_), std::nullopt, "unlocked", true},
        {"unlocked and trusted", keys("active", false, key_), key_, "unlocked", true},
        {"another key trusted", keys("active", true, key_), other, "damaged", false},
        {"copy does not open",
         json{{"status", "active"},
              {"recovery", true},
              {"device_key", account::api::b64(std::vector<uint8_t>(104, 7))}},
         std::nullopt, "damaged", false},
        {"no recovery flag", json{{"status", "active"}}, std::nullopt, "network", false},
        {"device key not base64",
         json{{"status", "active"}, {"recovery", true}, {"device_key", "@@"}}, std::nullopt,
         "network", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left another key trusted, and that must be gone before key_ is
        // unlocked.
        secrets_->items.erase(client_->trust_name("acct-1"));
        unlock(key_);  // a key is cached before the query
        // Clears any record left by unlock, so a case without a trusted key really starts without
        // one.
        secrets_->items.erase(client_->trust_name("acct-1"));
        if (c.trusted) trust(*c.trusted, 0);
        answer("GET /v1/keys", 200, c.reply);
        auto status = client_->book_status_at(gen());
        if (status.ok()) {
            json shown = status.value();
            EXPECT_EQ(shown["state"], c.expect);
            if (c.expect == "locked") {
                // Compared as a whole, so no further member can slip in. The code is computed from
                // this device's public wrapping key, and the recovery flag is passed on from the
                // reply.
                EXPECT_EQ(shown, (json{{"state", "locked"},
                                       {"recovery", c.reply["recovery"]},
                                       {"code", account::device::device_code(
                                                    client_->api().keys().wrap_public())}}));
                // While locked, loading is refused with the same code that book_key() gives below.
                EXPECT_EQ(client_->book_load_at(gen()).error().code, "device-pending");
            }
            if (c.expect == "unlocked") {
                EXPECT_EQ(shown["recovery"], c.reply["recovery"]);
            }
            if (c.expect == "setup") {
                EXPECT_EQ(shown, (json{{"state", "setup"}}));
            }
        } else {
            EXPECT_EQ(status.error().code, c.expect);
        }
        auto cached = client_->book_key();
        // An unlocked status leaves the key ready and its fingerprint on record, even where
        // nothing was trusted before. A locked one must drop the key that was cached ahead of the
        // query.
        if (c.key_cached) {
            ASSERT_TRUE(cached.ok());
            EXPECT_TRUE(cached.value() == key_);
            auto record = client_->read_trust("acct-1");
            ASSERT_TRUE(record.ok() && record.value());
            EXPECT_EQ(record.value()->fingerprint,
                      account::trust::fingerprint(base(), "acct-1", key_));
        } else if (c.expect == "locked") {
            EXPECT_EQ(cached.error().code, "device-pending");
        }
    }
}

// Setting up makes a new book key, so it may happen only when no key exists yet. An unlocked or
// pending account is a "conflict", and nothing is uploaded.
TEST_F(Book, SetUpOnlyFromTheSetUpState) {
    answer("PUT /v1/keys/device", 204);
    for (const json& reply : {keys("active", true, key_), keys("pending", false, std::nullopt)}) {
        answer("GET /v1/keys", 200, reply);
        EXPECT_EQ(client_->book_setup_at(gen())->code, "conflict");
    }
    EXPECT_EQ(count("PUT /v1/keys/device"), 0);
    // Signing out drops the cached key but leaves the trust record in the keychain, and the next
    // step depends on that.
    client_->forget();
    sign_in();
    // The unlocked status above made this device trust key_: a book without a copy for it would
    // now be "damaged", not one to set up.
    answer("GET /v1/keys", 200, keys("active", false, std::nullopt));
    EXPECT_EQ(client_->book_setup_at(gen())->code, "damaged");
    // With the record gone the same reply means a new account, and the set-up goes through.
    secrets_->items.erase(client_->trust_name("acct-1"));
    ASSERT_FALSE(client_->book_setup_at(gen()));
    ASSERT_EQ(count("PUT /v1/keys/device"), 1);
    const auto wrapped = account::api::read_b64(last_body("PUT /v1/keys/device")["wrapped_key"]);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->size(), 104u);
    // The upload is wrapped for this device itself, so its own keys can open it and show that the
    // key sent is the key now in use.
    auto sent = client_->api().keys().unwrap(*wrapped);
    ASSERT_TRUE(sent.ok());
    EXPECT_TRUE(client_->book_key().value() == sent.value());
    // A new book has no saved version yet, so the trusted floor starts at 0 and not at "no
    // record".
    EXPECT_EQ(client_->trusted_book_floor("acct-1").value(), std::optional<int64_t>(0));
}

// The client remembers the newest version in two places, "address-book-version" and the trust
// record. Either one is enough to refuse an older book, or a service that says there is none.
TEST_F(Book, LoadNeverGoesBack) {
    unlock(key_);
    struct Case {
        const char* name;
        // Holds the account and the version, as in "acct-1:3"; an entry for another account does
        // not count.
        std::optional<std::string> remembered;  // "address-book-version"
        std::optional<int64_t> trusted;
        int status;
        json reply;
        std::string expect;  // a failure code, or "" for success
        int64_t version;
        json book;
    };
    const json doc = {{"computers", json::array({{{"name", "Kitchen-7f3a"}}})}};
    // With 7 trusted, 6 is refused while 7 and 8 pass, so reading the same version again is fine.
    // A 404 means an empty book at version 0 only when no version is known for this account. A
    // blob sealed for 3 but announced as 2 is "damaged".
    const Case cases[] = {
        {"never saved", std::nullopt, std::nullopt, 404, {{"type", "not-found"}}, "", 0, nullptr},
        {"gone after 3",
         "acct-1:3",
         std::nullopt,
         404,
         {{"type", "not-found"}},
         "damaged",
         0,
         nullptr},
        {"gone after a trusted 3",
         std::nullopt,
         3,
         404,
         {{"type", "not-found"}},
         "damaged",
         0,
         nullptr},
        {"another account's 3",
         "acct-2:3",
         std::nullopt,
         404,
         {{"type", "not-found"}},
         "",
         0,
         nullptr},
        {"6 after 7", std::nullopt, 7, 200, book_body(key_, 6, doc.dump()), "damaged", 0, nullptr},
        {"7 after 7", std::nullopt, 7, 200, book_body(key_, 7, doc.dump()), "", 7, doc},
        {"8 after 7", "acct-1:7", 7, 200, book_body(key_, 8, doc.dump()), "", 8, doc},
        {"sealed for another version", std::nullopt, std::nullopt, 200,
         json{{"version", 2}, {"blob", book_body(key_, 3, "{}")["blob"]}}, "damaged", 0, nullptr},
        {"not JSON inside", std::nullopt, std::nullopt, 200, book_body(key_, 2, "{computers"),
         "damaged", 0, nullptr},
        {"no blob", std::nullopt, std::nullopt, 200, json{{"version", 2}}, "network", 0, nullptr},
        {"extra member", std::nullopt, std::nullopt, 200,
         [&] {
             // Unknown members in the reply are ignored, and the sealed text may be any JSON, here
             // an empty array.
             json b = book_body(key_, 2, "[]");
             b["x"] = 1;
             return b;
         }(),
         "", 2, json::array()},
        {"other problem",
         std::nullopt,
         std::nullopt,
         429,
         {{"type", "rate-limited"}, {"retry_after", 30}},
         "rate-limited",
         0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both memories are cleared, since a successful load in an earlier row raises them and
        // would make later rows fail.
        secrets_->items.erase("address-book-version");
        secrets_->items.erase(client_->trust_name("acct-1"));
        if (c.remembered) secrets_->items["address-book-version"] = *c.remembered;
        if (c.trusted) trust(key_, *c.trusted);
        // Taken after the case has placed its own items, so the comparison shows that a failed
        // load changes nothing in the keychain.
        const auto items_before = secrets_->items;
        answer("GET /v1/address-book", c.status, c.reply);
        auto loaded = client_->book_load_at(gen());
        if (!c.expect.empty()) {
            ASSERT_FALSE(loaded.ok());
            EXPECT_EQ(loaded.error().code, c.expect);
            EXPECT_EQ(secrets_->items, items_before);  // nothing remembered
            continue;
        }
        ASSERT_TRUE(loaded.ok()) << loaded.error().code;
        EXPECT_EQ(json(loaded.value()), (json{{"version", c.version}, {"book", c.book}}));
        // A 200 raises both memories to the version just read: after "8 after 7" they hold
        // "acct-1:8" and 8.
        if (c.status == 200) {
            EXPECT_EQ(item("address-book-version"), "acct-1:" + std::to_string(c.version));
            EXPECT_EQ(client_->trusted_book_floor("acct-1").value(),
                      std::optional<int64_t>(c.version));
        }
    }
}

// The caller names the version it edited, and the client seals for the one after it. With 4 given,
// the request says 4, but the blob opens only as version 5.
TEST_F(Book, SaveSealsForTheNextVersion) {
    unlock(key_);
    const json doc = {{"computers", json::array()}, {"groups", json::array()}};
    answer("PUT /v1/address-book", 200, {{"version", 5}});
    auto saved = client_->book_save_at(gen(), 4, doc);
    ASSERT_TRUE(saved.ok()) << saved.error().code;
    EXPECT_EQ(saved.value(), 5);
    const json sent = last_body("PUT /v1/address-book");
    EXPECT_EQ(sent["version"], 4);
    const auto blob = account::api::read_b64(sent["blob"]);
    ASSERT_TRUE(blob);
    auto opened = account::crypto::open_book(key_, "acct-1", 5, *blob);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(std::string(opened.value().begin(), opened.value().end()), doc.dump());
    EXPECT_EQ(item("address-book-version"), "acct-1:5");

    // A save on top of 4 can only produce 5, so an answer of 6 is "damaged" and the remembered
    // version stays where it was.
    answer("PUT /v1/address-book", 200, {{"version", 6}});
    EXPECT_EQ(client_->book_save_at(gen(), 4, doc).error().code, "damaged");
    EXPECT_EQ(item("address-book-version"), "acct-1:5");

    answer("PUT /v1/address-book", 409, {{"type", "conflict"}, {"current_version", 7}});
    auto conflict = client_->book_save_at(gen(), 5, doc);
    // The whole failure is compared, because the caller also needs the service's current version,
    // 7, to load again before retrying.
    account::Failure conflicting("conflict");
    conflicting.version = 7;
    EXPECT_EQ(conflict.error(), conflicting);

    clear_seen();
    // A negative version never exists, and INT64_MAX has no next version to seal for. Both are
    // refused before a request is made.
    for (const int64_t expected : {int64_t{-1}, INT64_MAX}) {
        EXPECT_EQ(client_->book_save_at(gen(), expected, doc).error().code, "bad-request");
    }
    EXPECT_TRUE(seen().empty());
}

// authed() sends a request with the account's token and hands the reply to a reader given by the
// caller; authed_empty() is for calls whose success has no body.
TEST_F(Book, AuthedCallsAnswerForTheirGeneration) {
    // Returning nothing means the reply does not have the expected form, which authed() turns into
    // "network".
    const auto read_id = [](const json& v) -> std::optional<std::string> {
        if (!v.is_object() || !v.contains("id") || !v["id"].is_string()) return std::nullopt;
        return v["id"].get<std::string>();
    };
    answer("POST /v1/sessions", 200, {{"id", "s-1"}});
    EXPECT_EQ((client_->authed<std::string>("POST", "/v1/sessions", nullptr, read_id).value()),
              "s-1");
    answer("POST /v1/sessions", 200, {{"other", 1}});
    EXPECT_EQ((client_->authed<std::string>("POST", "/v1/sessions", nullptr, read_id).error().code),
              "network");
    // The "type" of an error reply becomes the failure's code.
    answer("POST /v1/devices/d1/deny", 403, {{"type", "forbidden"}});
    EXPECT_EQ(client_->authed_empty("POST", "/v1/devices/d1/deny", nullptr)->code, "forbidden");
    answer("POST /v1/devices/d1/deny", 204);
    EXPECT_FALSE(client_->authed_empty("POST", "/v1/devices/d1/deny", nullptr));
    client_->forget();
    clear_seen();
    EXPECT_EQ(client_->authed_empty("POST", "/v1/devices/d1/deny", nullptr)->code, "unauthorized");
    EXPECT_TRUE(seen().empty());  // no token: nothing sent
}

// Every operation that waits on the service, with a sign-out during the wait: "unauthorized",
// and nothing written to the keychain after the sign-out, whatever the service answered.
TEST_F(Book, SignOutDuringEachWait) {
    const auto recovery = account::crypto::Recovery::generate();
    // The same key_ wrapped under the recovery secret, so the recovery cases get a reply that
    // really opens and can only fail through the sign-out.
    const json recovery_wrap = {{"wrapped_key", account::api::b64(recovery.wrap(key_))}};
    struct Case {
        const char* name;
        const char* request;  // the wait the sign-out falls into
        int status;
        json reply;
        std::function<std::optional<account::Failure>(account::Client&, uint64_t)> run;
    };
    // Reduces results of different types to a failure or nothing, so one loop can judge all
    // operations.
    const auto failure_of = [](const auto& result) -> std::optional<account::Failure> {
        if (result.ok()) return std::nullopt;
        return result.error();
    };
    // Nearly all the replies are good ones that would succeed without the sign-out. Operations
    // with two requests appear twice, so that the sign-out falls into each of the waits.
    const Case cases[] = {
        {"status", "GET /v1/keys", 200, keys("active", true, key_),
         [&](account::Client& c, uint64_t g) { return failure_of(c.book_status_at(g)); }},
        {"set-up", "PUT /v1/keys/device", 204, nullptr,
         [](account::Client& c, uint64_t g) { return c.book_setup_at(g); }},
        {"load", "GET /v1/address-book", 200, book_body(key_, 1, "{}"),
         [&](account::Client& c, uint64_t g) { return failure_of(c.book_load_at(g)); }},
        {"save",
         "PUT /v1/address-book",
         200,
         {{"version", 1}},
         [&](account::Client& c, uint64_t g) {
             return failure_of(c.book_save_at(g, 0, json::object()));
         }},
        {"authed",
         "POST /v1/sessions",
         200,
         {{"id", "s"}},
         [](account::Client& c, uint64_t) {
             return c.authed_empty("POST", "/v1/sessions", nullptr);
         }},
        {"recovery: previous", "GET /v1/keys/recovery", 200, recovery_wrap,
         [&](account::Client& c, uint64_t g) {
             return failure_of(c.make_pending_recovery_at(g, false));
         }},
        {"recovery: publish", "PUT /v1/keys/recovery", 204, nullptr,
         [&](account::Client& c, uint64_t g) {
             return failure_of(c.make_pending_recovery_at(g, true));
         }},
        {"recover: wrap", "GET /v1/keys/recovery", 200, recovery_wrap,
         [&](account::Client& c, uint64_t g) { return c.recover_at(g, recovery.text()); }},
        {"recover: unlock", "POST /v1/keys/recovery/unlock", 204, nullptr,
         [&](account::Client& c, uint64_t g) { return c.recover_at(g, recovery.text()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass ends signed out, so the next needs a new sign-in and gets a new generation.
        client_->forget();
        sign_in();
        secrets_->items.erase(client_->trust_name("acct-1"));
        // Set-up must start with no key and with a status that allows it, while the other
        // operations need key_ at hand.
        if (std::string(c.name) != "set-up") unlock(key_);
        if (std::string(c.name) == "set-up")
            answer("GET /v1/keys", 200, keys("active", false, std::nullopt));
        // These let an operation get past a first request to the wait under test: "recover:
        // unlock" has to receive the wrapped key before it posts anything.
        answer("GET /v1/keys/recovery", 200, recovery_wrap);
        answer("POST /v1/keys/recovery/unlock", 204);
        // No count of writes can be -1, so if the sign-out never happened the comparison below
        // fails.
        int writes_at_sign_out = -1;
        on(c.request, [&, status = c.status, reply_body = c.reply](const httplib::Request&,
                                                                   httplib::Response& res) {
            client_->forget();
            // Counted after forget(), so the sign-out's own writes are allowed and only later ones
            // are caught.
            writes_at_sign_out = secrets_->writes;
            reply(res, status, reply_body);
        });
        // gen() is read before the operation starts, so it names the identity that the sign-out
        // then ends.
        const auto failed = c.run(*client_, gen());
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->code, "unauthorized");
        EXPECT_EQ(secrets_->writes, writes_at_sign_out);
        // A key that arrived during the wait must not be cached for whoever signs in next.
        EXPECT_EQ(client_->book_key().error().code, "device-pending");
        // The handler refers to variables of this pass, so it is removed before they go out of
        // scope.
        on(c.request, nullptr);
    }
}

}  // namespace
