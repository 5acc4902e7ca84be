/*
 * Builds a fresh store and service for each test and hands requests straight to the service's
 * handler, with no socket between. The sign-up, sign-in and confirmation helpers all go through
 * post to call, which signs a proof for the request, passes it on with the current now_ and parses
 * the answer into a Reply. Time moves only when a test changes now_. Mailed codes land in mail_,
 * where the sign-up helper picks them up. Settings such as require_totp_ are read once, in SetUp,
 * so a later change has no effect.
 */
#pragma once
// The account service in process, over an in-memory store, on virtual time: requests carry
// genuine proofs of a device's keys, mails are caught, and sign-up and sign-in run their OPAQUE
// steps as a client would.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "account/b64_field.h"
#include "account/device_keys.h"
#include "account/opaque.h"
#include "service.h"
#include "store.h"

namespace svc_test {

using nlohmann::json;

// Used both in the service's configuration and in the URL each proof is signed for; the two have
// to agree. Nothing connects to it.
inline constexpr const char* kBase = "http://127.0.0.1:1";

struct Reply {
    int status = 0;
    json body;  // null for none
    // The error type, or "" when the reply has no body or no such field, so a test table can
    // expect "" for success.
    std::string type() const { return body.is_object() ? body.value("type", "") : ""; }
};

class ServiceHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        store_ = acctsvc::Store::open(":memory:", error);
        ASSERT_TRUE(store_) << error;
        acctsvc::ServiceConfig config{kBase, 900, 3600, nullptr};
        config.require_totp = require_totp_;
        // A later mail to the same address replaces the earlier code, so a test sees the newest.
        config.mail = [this](const std::string& email, const std::string& code) {
            mail_[email] = code;
        };
        service_ = acctsvc::Service::make(*store_, config, error);
        ASSERT_TRUE(service_) << error;
    }

    Reply call(const account::DeviceKeys& keys, const std::string& method, const std::string& path,
               const json& body, const std::optional<std::string>& token = std::nullopt) {
        // The proof's id: a counter in the first eight bytes, zeros after it. It has to differ for
        // each request, since now_ stands still and a repeated id would look like a replayed
        // proof. The byte order does not matter, only that no value comes twice.
        std::array<uint8_t, 16> jti{};
        const uint64_t n = ++jti_;
        std::memcpy(jti.data(), &n, sizeof n);
        acctsvc::HttpRequest request;
        request.method = method;
        request.path = path;
        // Signed over the method, full URL, token and time. The handler below gets the same now_,
        // so proof and service agree on the clock.
        request.dpop = keys.proof_at(method, kBase + path, token, now_, jti);
        if (token) request.authorization = "DPoP " + *token;
        // A null body is sent as no bytes at all; dump() would send the word null.
        request.body = body.is_null() ? "" : body.dump();
        request.ip = "127.0.0.9";
        const auto reply = service_->handle(request, now_);
        return {reply.status, reply.body.empty() ? json(nullptr) : json::parse(reply.body)};
    }
    Reply post(const std::string& path, const json& body,
               const std::optional<std::string>& token = std::nullopt) {
        return call(keys_, "POST", path, body, token);
    }

    // The wrap key is that of keys_ whatever the name, so "Desk" and "Laptop" differ in name
    // alone.
    json device(const std::string& name = "Desk") {
        return {{"name", name},
                {"platform", "linux"},
                {"wrap_key", account::api::b64(keys_.wrap_public())}};
    }

    // Sign-up up to the mailed code confirmed: the pending id and the verification reply.
    std::pair<std::string, json> verified_signup(const std::string& email,
                                                 const std::string& password) {
        auto reg = opaque::register_start(password);
        auto started =
            post("/v1/auth/signup", {{"email", email},
                                     {"lang", "en"},
                                     {"consents", {{"terms", true}, {"personal_data", true}}},
                                     {"registration_request", account::api::b64(reg->request)}});
        EXPECT_EQ(started.status, 200);
        const std::string pending = started.body["pending"];
        auto response = account::api::read_b64(started.body["registration_response"]);
        // The client's state is moved from here, so the request inside it had to be read before,
        // for the first post.
        auto record = opaque::register_finish(std::move(*reg.value), password, *response);
        EXPECT_EQ(
            post("/v1/auth/signup/record",
                 {{"pending", pending}, {"registration_record", account::api::b64(*record.value)}})
                .status,
            204);
        // A missing mail would make mail_[email] an empty code, and the check of the status below
        // would then fail.
        auto verified =
            post("/v1/auth/signup/verify", {{"pending", pending}, {"code", mail_[email]}});
        EXPECT_EQ(verified.status, 200);
        return {pending, verified.body};
    }

    // A password sign-in up to the challenge: the login/finish reply (or the failure).
    Reply login(const std::string& email, const std::string& password) {
        auto start = opaque::login_start(password);
        auto started =
            post("/v1/auth/login", {{"email", email}, {"ke1", account::api::b64(start->ke1)}});
        // A refusal at the first step, such as a hold, goes back to the caller as it is; it has no
        // ke2 to read.
        if (started.status != 200) return started;
        auto ke2 = account::api::read_b64(started.body["ke2"]);
        auto ke3 = opaque::login_finish(std::move(*start.value), password, *ke2);
        // A wrong password leaves ke3 without a value. The empty proof is still sent, so that the
        // service sees and answers the failed attempt.
        std::vector<uint8_t> proof =
            ke3 ? std::vector<uint8_t>(ke3->span().begin(), ke3->span().end())
                : std::vector<uint8_t>{};
        return post("/v1/auth/login/finish",
                    {{"login", started.body["login"]}, {"ke3", account::api::b64(proof)}});
    }

    // The KE3 of a signed-in confirmation flow (start path answers {pending, ke2}): the pending id
    // and the KE3, empty for a password that does not open it.
    std::pair<std::string, std::string> confirm(const std::string& path, const std::string& token,
                                                const std::string& password,
                                                json* started_out = nullptr) {
        auto start = opaque::login_start(password);
        auto started = post(path, {{"ke1", account::api::b64(start->ke1)}}, token);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_EQ(started.status, 200) << started.body;
        if (started_out) *started_out = started.body;
        auto ke2 = account::api::read_b64(started.body["ke2"]);
        auto ke3 = opaque::login_finish(std::move(*start.value), password, *ke2);
        std::vector<uint8_t> proof =
            ke3 ? std::vector<uint8_t>(ke3->span().begin(), ke3->span().end())
                : std::vector<uint8_t>{};
        return {started.body["pending"], account::api::b64(proof)};
    }

    bool require_totp_ = false;  // set before SetUp: the service's --require-totp
    // Declared before service_, which is made over it, so it is destroyed after the service.
    std::unique_ptr<acctsvc::Store> store_;
    std::unique_ptr<acctsvc::Service> service_;
    account::DeviceKeys keys_ = account::DeviceKeys::ephemeral();
    std::map<std::string, std::string> mail_;
    // 20 s into a 30-second step, so adding 10 already reaches the next code.
    uint64_t now_ = 1'700'000'000;
    uint64_t jti_ = 0;
};

}  // namespace svc_test
