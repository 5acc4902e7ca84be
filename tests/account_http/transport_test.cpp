// The transport's failure rules, seen from a real HTTP exchange on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "account/api.h"

namespace {

using account::Api;
using account::ApiOptions;
using account::DeviceKeys;

// Each test gets its own server on a loopback port picked by the system, with the accept loop on
// thread_.
class Transport : public ::testing::Test {
  protected:
    void SetUp() override {
        // Binding comes before the thread starts, so the port is known and a failed bind, which
        // gives a negative number, ends the test here.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, and the loop would never end.
        while (!server_.is_running()) std::this_thread::yield();
    }
    void TearDown() override {
        // stop() makes the accept loop return. Joining first would wait forever.
        server_.stop();
        thread_.join();
    }
    // The surplus slashes are there on purpose: each test using this base also depends on Api
    // trimming them.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "///"; }
    Api api(uint64_t timeout_ms = 20'000) const {
        ApiOptions options;
        options.request_timeout_ms = timeout_ms;
        return Api(base(), DeviceKeys::ephemeral(), "1.2.3", options);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(Transport, SendsAgentProofAndTokenToTheTrimmedBase) {
    std::string agent, proof, auth, path, type;
    // The handler only records what arrived. The checks run on the test's thread after call() has
    // returned, when the strings are no longer written to.
    server_.Post("/v1/x", [&](const httplib::Request& req, httplib::Response& res) {
        agent = req.get_header_value("User-Agent");
        proof = req.get_header_value("DPoP");
        auth = req.get_header_value("Authorization");
        type = req.get_header_value("Content-Type");
        path = req.path;
        res.set_content(R"({"a":1})", "application/json");
    });
    const Api a = api();
    const nlohmann::json body = {{"k", "v"}};
    auto got = a.call("POST", "/v1/x", "tok", &body);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value()["a"], 1);
    EXPECT_EQ(agent, "Halvane/1.2.3 (linux; x86_64)");
    // The token goes out under the DPoP scheme, not Bearer, because it belongs together with the
    // proof in the DPoP header.
    EXPECT_EQ(auth, "DPoP tok");
    EXPECT_EQ(type, "application/json");
    // Untrimmed, the base would have put three more slashes in front of this path.
    EXPECT_EQ(path, "/v1/x");
    // A signed token in compact form has three parts joined by two dots. Only that shape is
    // checked, not the signature.
    EXPECT_EQ(std::count(proof.begin(), proof.end(), '.'), 2);
}

TEST_F(Transport, FailureStatusesAndBodies) {
    // The body names a type, but for a 503 it is not used: the result is "network", not
    // "rate-limited".
    server_.Get("/v1/s5", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content(R"({"type":"rate-limited"})", "application/problem+json");
    });
    server_.Get("/v1/s400", [](const httplib::Request&, httplib::Response& res) { res.status = 400; });
    server_.Get("/v1/s409", [](const httplib::Request&, httplib::Response& res) {
        res.status = 409;
        res.set_content(R"({"type":"conflict","current_version":4})", "application/problem+json");
    });
    // The target would answer with a valid 200, so getting "network" shows that the redirect is
    // not followed.
    server_.Get("/v1/redirect", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/v1/ok");
    });
    server_.Get("/v1/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    // The member "a" appears twice. Many parsers would quietly keep one of the values; here the
    // body is refused.
    server_.Get("/v1/badbody", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"a":1,"a":2})", "application/json");
    });
    const Api a = api();
    struct Case {
        const char* path;
        const char* code;
    };
    // No handler exists for /v1/none, so the server answers 404, which becomes "unsupported". The
    // 400 has no body to take a type from and falls back to "network".
    for (const Case& c : {Case{"/v1/s5", "network"}, Case{"/v1/none", "unsupported"}, Case{"/v1/s400", "network"},
                          Case{"/v1/s409", "conflict"}, Case{"/v1/redirect", "network"},
                          Case{"/v1/badbody", "network"}}) {
        auto got = a.call("GET", c.path, std::nullopt);
        ASSERT_FALSE(got.ok()) << c.path;
        EXPECT_EQ(got.error().code, c.code) << c.path;
    }
    // current_version from the body arrives as the error's version, so a caller can see which
    // version it collided with.
    EXPECT_EQ(a.call("GET", "/v1/s409", std::nullopt).error().version, 4);
    EXPECT_FALSE(a.call_empty("GET", "/v1/ok", std::nullopt));
}

TEST_F(Transport, SlowReplyIsNetworkButQuietStreamStaysOpen) {
    server_.Get("/v1/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content("{}", "application/json");
    });
    server_.Get("/v1/events", [](const httplib::Request& req, httplib::Response& res) {
        EXPECT_EQ(req.get_header_value("Accept"), "text/event-stream");
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
            sink.write("a", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));  // quieter than the request limit
            sink.write("b", 1);
            sink.done();
            return true;
        });
    });
    // With a limit of 200 ms, both handlers pause three times as long. The plain request must
    // fail, while the stream must survive the same silence between its two chunks.
    const Api a = api(200);
    auto slow = a.send("GET", "/v1/slow", std::nullopt);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().code, "network");
    std::string seen;
    // Text is appended because chunk boundaries are not guaranteed to match the writes. Returning
    // true keeps the stream going, and its regular end counts as success.
    EXPECT_FALSE(a.stream("/v1/events", "tok", [&](std::string_view chunk) {
        seen += chunk;
        return true;
    }));
    EXPECT_EQ(seen, "ab");
}

TEST(TransportBase, RefusesPlainHttpBeyondLoopbackAndOtherSchemes) {
    using account::api::allowed_base;
    // Plain http is accepted for the whole 127 range, localhost and the IPv6 loopback, with or
    // without a port or path.
    for (const char* ok : {"https://acct.example", "http://127.0.0.1:8080", "http://127.9.9.9", "http://localhost:1",
                           "http://[::1]:99/x"}) {
        EXPECT_TRUE(allowed_base(ok)) << ok;
    }
    // Several of these contain a loopback address that is not the host: as the start of a longer
    // name, as the user part before "@", or behind "#". The others have a foreign or uppercase
    // scheme, or no host at all.
    for (const char* bad : {"http://example.com", "http://127.0.0.1.evil.net", "http://127.0.0.1@evil.net",
                            "http://evil.net#@127.0.0.1", "ftp://127.0.0.1", "HTTP://x", "https://", "", "/"}) {
        EXPECT_FALSE(allowed_base(bad)) << bad;
    }
    // A refused base does not make construction fail. The error appears with the first request, as
    // an ordinary "network" result.
    const Api a("http://example.com", DeviceKeys::ephemeral(), "1");
    auto got = a.send("GET", "/v1/me", "tok");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, "network");
    EXPECT_EQ(Api("https://x.example//", DeviceKeys::ephemeral(), "1").base(), "https://x.example");
    // Nothing but slashes trims down to an empty base, which is among the refused ones above.
    EXPECT_EQ(Api("///", DeviceKeys::ephemeral(), "1").base(), "");
}

}  // namespace
