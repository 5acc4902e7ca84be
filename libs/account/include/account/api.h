#pragma once
// The one handle through which every request reaches the account service: the trimmed base URL,
// the program's User-Agent, the HTTP settings and the device keys that prove each request.
//
// Requests block the calling thread; the Api is immutable after it is made and serves concurrent
// requests. Tokens and proofs travel only over HTTPS, or plain HTTP to a loopback host: any other
// base makes every request answer "network". Redirects are never followed.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/device_keys.h"
#include "account/failure.h"
#include "account/result.h"

namespace account {

struct Response {
    long status = 0;
    std::string body;
};

// A request body: a JSON value of either kind, written as it is (an ordered value keeps the
// order its members were set in: records sent to the service go in their declared order). It
// only points at the value, which must outlive the request.
class Body {
  public:
    Body(std::nullptr_t = nullptr) {}                                 // NOLINT: implicit by design
    Body(const nlohmann::json* value) : plain_(value) {}              // NOLINT: implicit by design
    Body(const nlohmann::ordered_json* value) : ordered_(value) {}    // NOLINT: implicit by design

    bool present() const { return plain_ || ordered_; }
    // The compact text; none when a text member is not UTF-8.
    std::optional<std::string> text() const;

  private:
    const nlohmann::json* plain_ = nullptr;
    const nlohmann::ordered_json* ordered_ = nullptr;
};

struct ApiOptions {
    // Whole request, from sending until the reply body has been read.
    uint64_t request_timeout_ms = 20'000;
    // The event stream: connection and TLS set-up only; the stream itself has no limit.
    uint64_t stream_connect_timeout_ms = 10'000;
    long stream_keepalive_idle_s = 30;
    // Extra certificate authority file (a test service's certificate); none: the system roots.
    std::optional<std::string> ca_file;
};

namespace api {

// "Halvane/" version " (" os "; " arch ")", with the build target's short names.
std::string user_agent(std::string_view version);

// True for "https://..." and for "http://" to localhost, 127.0.0.0/8 or [::1].
bool allowed_base(std::string_view base);

// The base without its trailing "/" characters; nothing else changes.
std::string trim_base(std::string_view base);

}  // namespace api

class Api {
  public:
    // Never fails: when the HTTP client cannot be set up, every request answers "network".
    Api(std::string_view base, DeviceKeys keys, std::string_view version, ApiOptions options = {});
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    const std::string& base() const { return base_; }
    const std::string& user_agent() const { return user_agent_; }
    const DeviceKeys& keys() const { return keys_; }

    // A reply in 200..299 with its body, or the failure: "network" when it cannot be sent or
    // completed in time (redirects included), else the problem failure of the reply. limit_ms
    // shortens the request's time limit for this one request.
    Result<Response, Failure> send(std::string_view method, std::string_view path,
                                   std::optional<std::string_view> token,
                                   Body body = {}, std::optional<uint64_t> limit_ms = std::nullopt) const;
    // send, with the success body read strictly as one JSON value ("network" when it is not).
    Result<nlohmann::json, Failure> call(std::string_view method, std::string_view path,
                                         std::optional<std::string_view> token,
                                         Body body = {}) const;
    // send, success body ignored.
    std::optional<Failure> call_empty(std::string_view method, std::string_view path,
                                      std::optional<std::string_view> token,
                                      Body body = {}) const;

    // GET of an event stream: each chunk of the body goes to on_data as it arrives, until the
    // service ends the stream (none is answered) or on_data answers false (none as well). A quiet
    // stream is never ended here. Failures as send.
    // While it waits, keep_on is asked about once a second; false ends the stream with "network".
    using Sink = std::function<bool(std::string_view)>;
    using KeepOn = std::function<bool()>;
    std::optional<Failure> stream(std::string_view path, std::string_view token, const Sink& on_data,
                                  const KeepOn& keep_on = {}) const;

  private:
    struct Exchange;
    Result<Response, Failure> perform(Exchange& exchange) const;

    std::string base_;
    std::string user_agent_;
    DeviceKeys keys_;
    ApiOptions options_;
    bool usable_ = false;
};

}  // namespace account
