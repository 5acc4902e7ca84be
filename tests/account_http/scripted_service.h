#pragma once
// A scripted account service on loopback for the client's tests: each route answers what the test
// sets (an unset one a bare 404), every request is recorded, and a client on virtual time with an
// in-memory keychain talks to it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/b64_field.h"
#include "account/client.h"
#include "account/crypto.h"
#include "account/memory_secrets.h"

namespace test_support {

class ScriptedService : public ::testing::Test {
  protected:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct Seen {
        std::string request;  // "METHOD PATH"
        nlohmann::json body;  // null when there was none
        std::string raw;      // the body as sent
        std::optional<std::string> dpop;
        std::optional<std::string> authorization;
    };

    void SetUp() override {
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                const auto header = [&](const char* name) {
                    return req.has_header(name) ? std::optional<std::string>(req.get_header_value(name))
                                                : std::nullopt;
                };
                seen_.push_back(
                    {req.method + " " + req.path,
                     req.body.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(req.body), req.body,
                     header("DPoP"), header("Authorization")});
                const auto it = routes_.find(req.method + " " + req.path);
                if (it != routes_.end()) handler = it->second;
            }
            if (handler) {
                handler(req, res);
            } else {
                res.status = 404;
            }
        };
        server_.Get(".*", dispatch);
        server_.Post(".*", dispatch);
        server_.Put(".*", dispatch);
        server_.Delete(".*", dispatch);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, and the loop would never end.
        while (!server_.is_running()) std::this_thread::yield();
        auto owned = std::make_unique<MemorySecrets>();
        secrets_ = owned.get();
        auto made = account::Client::make(base(), std::move(owned), "2.0", clock_);
        ASSERT_TRUE(made.ok());
        client_ = std::move(made).value();
    }
    void TearDown() override {
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Sets (or replaces) what "METHOD PATH" answers.
    void on(const std::string& request, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[request] = std::move(handler);
    }
    // A route that always answers status with body (no body for 204).
    void answer(const std::string& request, int status, const nlohmann::json& body = nullptr) {
        on(request, [status, body](const httplib::Request&, httplib::Response& res) {
            reply(res, status, body);
        });
    }
    static void reply(httplib::Response& res, int status, const nlohmann::json& body) {
        res.status = status;
        if (!body.is_null())
            res.set_content(body.dump(),
                            status < 300 ? "application/json" : "application/problem+json");
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int count(const std::string& request) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(seen_.begin(), seen_.end(),
                                              [&](const Seen& s) { return s.request == request; }));
    }
    // The body of the last such request; null when there was none.
    nlohmann::json last_body(const std::string& request) {
        std::lock_guard lock(mutex_);
        for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
            if (it->request == request) return it->body;
        }
        return nullptr;
    }
    void clear_seen() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

    // Signs account in at the current generation with an access token valid for 15 minutes.
    void sign_in(const std::string& account = "acct-1") {
        nlohmann::json me = {{"id", account},
                             {"email", account + "@example.org"},
                             {"name", account},
                             {"initials", "A"},
                             {"address_book", "locked"}};
        nlohmann::json tokens = {{"access_token", "a-" + account},
                                 {"refresh_token", "r-" + account},
                                 {"expires_in", 900u},
                                 {"me", me}};
        ASSERT_TRUE(
            client_->keep_at(client_->book_generation(), std::move(*account::read_tokens(tokens)))
                .ok());
    }

    // The book key wrapped for this client's device.
    std::vector<uint8_t> wrapped_for_device(const account::crypto::Key& key) {
        return account::crypto::wrap_for(key, client_->api().keys().wrap_public()).value();
    }
    // A reply of GET "/v1/keys" that hands this device key when given.
    nlohmann::json keys(const std::string& status, bool recovery,
                        const std::optional<account::crypto::Key>& key) {
        nlohmann::json out = {{"status", status}, {"recovery", recovery}};
        out["device_key"] =
            key ? nlohmann::json(account::api::b64(wrapped_for_device(*key))) : nlohmann::json(nullptr);
        return out;
    }
    // Makes the service hand this device key, and runs the status query: the key is cached.
    void unlock(const account::crypto::Key& key) {
        answer("GET /v1/keys", 200, keys("active", true, key));
        auto status = client_->book_status_at(client_->book_generation());
        ASSERT_TRUE(status.ok()) << status.error().code;
        ASSERT_EQ(status.value().state, account::book::Status::State::unlocked);
    }

    base::ManualClock clock_;
    MemorySecrets* secrets_ = nullptr;
    std::unique_ptr<account::Client> client_;

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<Seen> seen_;
};

}  // namespace test_support
