// The recovery key on the client: making and publishing a pending key, the user's confirmation,
// and unlocking a device with a typed key, against a scripted service that keeps one wrap.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "account/b64_field.h"
#include "account/recovery.h"
#include "account/trust.h"
#include "scripted_service.h"

namespace {

using account::crypto::Key;
using account::crypto::Recovery;
using nlohmann::json;

// Signs the client in with its book still locked and scripts a service that stores at most one
// wrapped key. Tests move the service between states with set_service() and set_put(), call the
// client, and then compare the local record from pending() with what the service holds.
class RecoveryKey : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
        on("GET /v1/keys/recovery", [this](const httplib::Request&, httplib::Response& res) {
            // The handlers run on the server's threads while the test thread changes the same
            // state, so each access to the wrap and the put settings takes this lock.
            std::lock_guard lock(mutex_);
            if (!wrap_) return reply(res, 404, {{"type", "not-found"}});
            reply(res, 200, {{"wrapped_key", account::api::b64(*wrap_)}});
        });
        on("PUT /v1/keys/recovery", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // With keep_failed_put_ the wrap is stored although the answer is a failure, which is
            // how a lost reply looks to the client.
            if (put_status_ == 204 || keep_failed_put_) {
                wrap_ = account::api::read_b64(json::parse(req.body)["wrapped_key"]);
            }
            reply(res, put_status_, nullptr);
        });
        answer("POST /v1/keys/recovery/unlock", 204);
    }
    // Read anew for each call, because the client refuses work under a generation that is not the
    // current one, as PendingKeyRefusals shows.
    uint64_t gen() { return client_->book_generation(); }
    // Hides the base fixture's unlock(). This one goes through the key status request, with the
    // book key wrapped for this device.
    void unlock(const Key& key) {
        answer("GET /v1/keys", 200,
               {{"status", "active"},
                {"recovery", true},
                {"device_key", account::api::b64(wrapped_for_device(key))}});
        ASSERT_TRUE(client_->book_status_at(gen()).ok());
    }
    // Gives nullopt both for no record and for one that cannot be read; the expectation inside
    // separates the two by failing the test in the second case.
    std::optional<account::recovery::Pending> pending() {
        auto read = client_->read_pending_recovery("acct-1", key_);
        EXPECT_TRUE(read.ok());
        return read.ok() ? read.value() : std::nullopt;
    }
    // The defaults matter: a call with only a wrap also sets uploads back to succeeding, which
    // ends an earlier 503.
    void set_service(std::optional<std::vector<uint8_t>> wrap, int put_status = 204,
                     bool keep_failed_put = false) {
        std::lock_guard lock(mutex_);
        wrap_ = std::move(wrap);
        put_status_ = put_status;
        keep_failed_put_ = keep_failed_put;
    }
    std::optional<std::vector<uint8_t>> service_wrap() {
        std::lock_guard lock(mutex_);
        return wrap_;
    }
    // Makes the service's next PUTs answer status.
    void set_put(int status, bool keep_failed_put = false) {
        // Reads and writes under two separate locks, since one thread cannot take a std::mutex
        // twice. Call it while no request is running, or an upload between the two steps would be
        // overwritten.
        set_service(service_wrap(), status, keep_failed_put);
    }

    const Key key_ = account::crypto::new_key();

  private:
    std::mutex mutex_;
    std::optional<std::vector<uint8_t>> wrap_;
    int put_status_ = 204;
    bool keep_failed_put_ = false;
};

TEST_F(RecoveryKey, FirstKeyIsPutOnceWithoutAsking) {
    unlock(key_);
    // Passing true means the caller takes the service to hold no recovery key yet, so the client
    // uploads without a GET first. That is also why the record below has no previous wrap.
    auto made = client_->make_pending_recovery_at(gen(), true);
    ASSERT_TRUE(made.ok()) << made.error().code;
    EXPECT_EQ(count("PUT /v1/keys/recovery"), 1);
    EXPECT_EQ(count("GET /v1/keys/recovery"), 0);
    const auto record = pending();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->confirmed);
    EXPECT_EQ(record->key, made.value());
    EXPECT_FALSE(record->previous);
    const json sent = last_body("PUT /v1/keys/recovery");
    const auto key = Recovery::parse(made.value());
    ASSERT_TRUE(key);
    // The check value goes up beside the wrap, and a device that recovers later sends the same
    // value with its unlock.
    const auto check = key->check();
    EXPECT_EQ(account::api::read_b64(sent["check"]),
              std::vector<uint8_t>(check.begin(), check.end()));
    // Proves that the text shown to the user really opens what was uploaded, and that the book key
    // is inside.
    auto opened = key->unwrap(*account::api::read_b64(sent["wrapped_key"]));
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened.value() == key_);
}

TEST_F(RecoveryKey, FailedPutPublishesTheSameKeyLater) {
    unlock(key_);
    const auto earlier = Recovery::generate().wrap(key_);  // what another device once published
    set_service(earlier, 503);
    EXPECT_EQ(client_->make_pending_recovery_at(gen(), false).error().code, "network");
    const auto record = pending();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->confirmed);
    // The record keeps the hash of the wrap found on the service when the key was made. A retry
    // can then tell an upload that never arrived from a key replaced elsewhere.
    EXPECT_EQ(record->previous, account::recovery::wrap_hash(earlier));
    set_put(204);
    // The service still holds the wrap remembered as previous, so the retry uploads the recorded
    // key again. Had it held the record's own wrap, confirming would do; any other wrap would be a
    // conflict.
    auto again = client_->make_pending_recovery_at(gen(), false);
    ASSERT_TRUE(again.ok()) << again.error().code;
    EXPECT_EQ(again.value(), record->key);  // no second key was made
    EXPECT_EQ(count("PUT /v1/keys/recovery"), 2);
    EXPECT_EQ(service_wrap(), record->wrapped_key);
    EXPECT_TRUE(pending()->confirmed);
    // Asked again, the published key is answered once more and nothing is sent.
    EXPECT_EQ(client_->make_pending_recovery_at(gen(), false).value(), record->key);
    EXPECT_EQ(count("PUT /v1/keys/recovery"), 2);
}

TEST_F(RecoveryKey, ReplacedElsewhereIsDropped) {
    unlock(key_);
    set_service(std::nullopt, 503);
    EXPECT_EQ(client_->make_pending_recovery_at(gen(), true).error().code, "network");
    // Also restores uploads to 204. The conflict that follows is thus the client's own finding:
    // the wrap is neither the recorded one nor the previous one, which was none.
    set_service(Recovery::generate().wrap(key_));  // another device made a newer key
    EXPECT_EQ(client_->make_pending_recovery_at(gen(), false).error().code, "conflict");
    // A dropped record is stored as the text "null"; the item itself is not erased.
    EXPECT_EQ(secrets_->items[client_->recovery_name("acct-1")], "null");
    // Still only the first, failed upload: the newer key on the service was not overwritten.
    EXPECT_EQ(count("PUT /v1/keys/recovery"), 1);

    // A confirmed key that the service no longer holds is dropped as well.
    auto made = client_->make_pending_recovery_at(gen(), false);
    // The conflict is reported once. With the record gone, the next call makes a new key that
    // replaces the one found on the service.
    ASSERT_TRUE(made.ok());
    set_service(Recovery::generate().wrap(key_));
    EXPECT_EQ(client_->make_pending_recovery_at(gen(), false).error().code, "conflict");
    EXPECT_FALSE(pending());
}

TEST_F(RecoveryKey, LostReplyOfAPutIsNotSentAgain) {
    unlock(key_);
    set_service(std::nullopt, 503, /*keep_failed_put=*/true);  // stored, but the reply is lost
    EXPECT_EQ(client_->make_pending_recovery_at(gen(), true).error().code, "network");
    EXPECT_FALSE(pending()->confirmed);
    set_put(204);
    // The client asks first and finds its own wrap on the service, so it marks the record
    // confirmed and sends no second upload.
    auto again = client_->make_pending_recovery_at(gen(), false);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), pending()->key);
    EXPECT_EQ(count("PUT /v1/keys/recovery"), 1);
    EXPECT_TRUE(pending()->confirmed);
}

TEST_F(RecoveryKey, ConcurrentMakersShareOneKey) {
    unlock(key_);
    on("PUT /v1/keys/recovery", [this](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(200));  // the other maker queues meanwhile
        // set_service() takes the lock itself, so this handler must not hold it already.
        set_service(account::api::read_b64(json::parse(req.body)["wrapped_key"]));
        reply(res, 204, nullptr);
    });
    std::string first, second;
    std::thread other([&] { first = client_->make_pending_recovery_at(gen(), true).value(); });
    second = client_->make_pending_recovery_at(gen(), true).value();
    other.join();
    // The maker that waited answers with the record the other one left, instead of making a second
    // key whose upload would make the first text useless.
    EXPECT_EQ(first, second);
    EXPECT_EQ(count("PUT /v1/keys/recovery"), 1);
}

TEST_F(RecoveryKey, SavedNeedsTheConfirmedTextByteForByte) {
    unlock(key_);
    const int writes = secrets_->writes;
    // With no record any text is accepted, since there is nothing to drop, and the unchanged write
    // count shows that the secret store is not touched.
    EXPECT_FALSE(client_->recovery_saved_at(gen(), "ABCD"));  // nothing pending: nothing to do
    EXPECT_EQ(secrets_->writes, writes);

    set_put(503);
    ASSERT_FALSE(client_->make_pending_recovery_at(gen(), true).ok());
    const std::string text = pending()->key;
    // Even the right text is refused until the service holds the key; dropping the record now
    // would lose the only copy that can still be published.
    EXPECT_EQ(client_->recovery_saved_at(gen(), text)->code, "conflict");  // not on the service yet
    ASSERT_TRUE(pending());
    set_put(204);
    ASSERT_TRUE(client_->make_pending_recovery_at(gen(), false).ok());
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Saving compares the exact text, although recovering accepts lower case and spaces. A refusal
    // keeps the record, so the user can be shown the key again.
    EXPECT_EQ(client_->recovery_saved_at(gen(), lower)->code, "conflict");
    EXPECT_EQ(client_->recovery_saved_at(gen(), text + " ")->code, "conflict");
    ASSERT_TRUE(pending());
    EXPECT_FALSE(client_->recovery_saved_at(gen(), text));
    EXPECT_EQ(secrets_->items[client_->recovery_name("acct-1")], "null");
    EXPECT_FALSE(pending());

    secrets_->items[client_->recovery_name("acct-1")] = "bm90IGEgYm94";
    // A record that cannot be read is a failure and is not taken for "nothing pending", even when
    // the text is the one saved before.
    EXPECT_EQ(client_->recovery_saved_at(gen(), text)->code, "damaged");
    client_->forget();
    EXPECT_EQ(client_->recovery_saved_at(gen(), text)->code, "device-pending");
}

TEST_F(RecoveryKey, RecoverUnlocksThisDevice) {
    const Recovery recovery = Recovery::generate();
    set_service(recovery.wrap(key_));
    // Spaces in place of the dashes, and lower case further down, are forms a user may type; both
    // have to lead to the same key.
    std::string spaced = recovery.text();
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::string lower = recovery.text();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto check = recovery.check();
    for (const std::string& typed : {recovery.text(), spaced, lower}) {
        SCOPED_TRACE(typed);
        // Each form starts from a locked book, or the key left by the round before would satisfy
        // the checks below.
        client_->forget();
        sign_in();
        ASSERT_FALSE(client_->recover_at(gen(), typed));
        const json sent = last_body("POST /v1/keys/recovery/unlock");
        const auto wrapped = account::api::read_b64(sent["wrapped_key"]);
        ASSERT_TRUE(wrapped);
        EXPECT_EQ(wrapped->size(), 104u);
        // Besides unlocking itself, the device gives the service a copy of the book key wrapped
        // for its own key, so later it can unlock without the recovery text.
        EXPECT_TRUE(client_->api().keys().unwrap(*wrapped).value() == key_);
        EXPECT_EQ(account::api::read_b64(sent["check"]),
                  std::vector<uint8_t>(check.begin(), check.end()));
        EXPECT_TRUE(client_->book_key().value() == key_);
        // Trust is stored as a fingerprint over the service's address, the account and the book
        // key, so a different book key can be noticed later.
        EXPECT_EQ(client_->read_trust("acct-1").value()->fingerprint,
                  account::trust::fingerprint(base(), "acct-1", key_));
    }
}

TEST_F(RecoveryKey, RecoverRefusals) {
    const Recovery recovery = Recovery::generate();
    const Key other = account::crypto::new_key();
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> service;
        std::string typed;
        std::optional<Key> trusted;
        std::string expect;
        // False for texts that are malformed in themselves: these are refused before the service
        // is asked for its wrap.
        bool asks;  // GET /v1/keys/recovery is sent
    };
    std::string with_zero = recovery.text();
    with_zero[0] = '0';
    // Cutting the text to 31 leaves 25 characters and 6 dashes, too few for a key. A well-formed
    // text for the wrong key gives the same "invalid-code", but only after the wrap was fetched
    // and did not open.
    const Case cases[] = {
        {"a 0 in the text", recovery.wrap(key_), with_zero, std::nullopt, "invalid-code", false},
        {"25 characters", recovery.wrap(key_), recovery.text().substr(0, 31), std::nullopt,
         "invalid-code", false},
        {"no recovery key", std::nullopt, recovery.text(), std::nullopt, "invalid-code", true},
        {"another key", recovery.wrap(key_), Recovery::generate().text(), std::nullopt,
         "invalid-code", true},
        {"another book key trusted", recovery.wrap(key_), recovery.text(), other, "damaged", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Trust from the case before would decide this one, so it is erased first and set again
        // only where the case asks for it.
        secrets_->items.erase(client_->trust_name("acct-1"));
        if (c.trusted) {
            // Records trust in another book key. The typed text then opens the wrap correctly, but
            // the key inside does not match the fingerprint and the result is "damaged".
            secrets_->items[client_->trust_name("acct-1")] = account::trust::text(
                {account::trust::fingerprint(base(), "acct-1", *c.trusted), 0});
        }
        set_service(c.service);
        clear_seen();
        EXPECT_EQ(client_->recover_at(gen(), c.typed)->code, c.expect);
        EXPECT_EQ(count("GET /v1/keys/recovery"), c.asks ? 1 : 0);
        EXPECT_EQ(count("POST /v1/keys/recovery/unlock"),
                  0);  // this device keeps no copy it refuses
        EXPECT_EQ(client_->book_key().error().code, "device-pending");
    }
    secrets_->items.erase(client_->trust_name("acct-1"));
    set_service(recovery.wrap(key_));
    // Here everything on the device succeeds and the service refuses the unlock. No trust may
    // remain, so it can be written only after the service has agreed.
    answer("POST /v1/keys/recovery/unlock", 403, {{"type", "invalid-code"}});
    EXPECT_EQ(client_->recover_at(gen(), recovery.text())->code, "invalid-code");
    EXPECT_FALSE(client_->read_trust("acct-1").value());
}

}  // namespace

namespace {

TEST_F(RecoveryKey, PendingKeyIsShownOnceTheServiceHoldsIt) {
    unlock(key_);
    // Nothing pending: none, and the service is not asked.
    auto none = client_->pending_recovery_at(gen());
    ASSERT_TRUE(none.ok()) << none.error().code;
    EXPECT_FALSE(none.value());
    // Neither fetched nor uploaded: without a record the answer comes from the device alone.
    EXPECT_EQ(count("GET /v1/keys/recovery") + count("PUT /v1/keys/recovery"), 0);

    // A key whose upload failed is published before it is shown, then shown again unchanged.
    set_put(503);
    ASSERT_FALSE(client_->make_pending_recovery_at(gen(), true).ok());
    const std::string text = pending()->key;
    // A failed publication answers its failure and keeps the record.
    EXPECT_EQ(client_->pending_recovery_at(gen()).error().code, "network");
    EXPECT_EQ(pending()->key, text);
    set_put(204);
    // The first round uploads and confirms the key, the second only shows it again. With the two
    // failed attempts before, that makes the three uploads counted below.
    for (int round = 0; round < 2; ++round) {
        auto shown = client_->pending_recovery_at(gen());
        ASSERT_TRUE(shown.ok()) << shown.error().code;
        EXPECT_EQ(shown.value(), text);
    }
    EXPECT_EQ(count("PUT /v1/keys/recovery"), 3);
    EXPECT_EQ(service_wrap(), pending()->wrapped_key);
    EXPECT_TRUE(pending()->confirmed);

    // The service holds another device's recovery: none, and the record is dropped.
    set_service(Recovery::generate().wrap(key_));
    auto replaced = client_->pending_recovery_at(gen());
    ASSERT_TRUE(replaced.ok()) << replaced.error().code;
    // Making a key answers "conflict" in this state, while showing one answers that there is none.
    // Both drop the record.
    EXPECT_FALSE(replaced.value());
    EXPECT_FALSE(pending());
}

TEST_F(RecoveryKey, PendingKeyRefusals) {
    unlock(key_);
    ASSERT_TRUE(client_->make_pending_recovery_at(gen(), true).ok());
    // A generation that does not match the current one is refused, although a confirmed key is
    // there to show.
    EXPECT_EQ(client_->pending_recovery_at(gen() + 1).error().code, "unauthorized");
    secrets_->items[client_->recovery_name("acct-1")] = "bm90IGEgYm94";
    EXPECT_EQ(client_->pending_recovery_at(gen()).error().code, "damaged");
    client_->forget();
    EXPECT_EQ(client_->pending_recovery_at(gen()).error().code, "device-pending");
}

// Showing waits for a maker that holds the recovery lock and shows what it made.
TEST_F(RecoveryKey, PendingKeyWaitsForTheMaker) {
    unlock(key_);
    std::atomic<bool> putting = false;
    on("PUT /v1/keys/recovery", [&](const httplib::Request& req, httplib::Response& res) {
        // Set inside the upload, when the maker already holds the recovery lock. The main thread
        // waits for it, so its call is sure to come second.
        putting = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the shower queues meanwhile
        set_service(account::api::read_b64(json::parse(req.body)["wrapped_key"]));
        reply(res, 204, nullptr);
    });
    std::string made;
    std::thread maker([&] { made = client_->make_pending_recovery_at(gen(), true).value(); });
    while (!putting) std::this_thread::yield();
    auto shown = client_->pending_recovery_at(gen());
    // Joined before the assertion below, which may return early: destroying a thread that is still
    // joinable would end the process. The join also makes made readable.
    maker.join();
    ASSERT_TRUE(shown.ok()) << shown.error().code;
    EXPECT_EQ(shown.value(), made);
    // One upload in total: the call that waited found the key already published and sent none of
    // its own.
    EXPECT_EQ(count("PUT /v1/keys/recovery"), 1);
}

}  // namespace
