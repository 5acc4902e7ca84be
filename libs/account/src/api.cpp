/*
 * Sends the account client's HTTP requests through libcurl, each carrying a DPoP proof made from
 * the method, URL and token. Two routes share one core: send buffers a whole reply, with call and
 * call_empty turning it into JSON or plain success, while stream passes the bytes of a 2xx reply
 * to a sink as they arrive. Both check the base and the token first, fill an Exchange with the
 * handle and headers, and end in perform, which sorts the outcome into a response or a failure.
 */
#include "account/api.h"

#include <curl/curl.h>
#include <sodium.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "account/problem.h"
#include "account/strict_json.h"

namespace account {
namespace {

// Replies larger than this are not the service's records; reading stops with "network".
constexpr size_t kMaxBody = 16u << 20;

// The static local runs libcurl's global set-up once, even when several threads arrive together,
// and a failed set-up is remembered rather than tried again.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// A CR or LF would end the header line and let the rest of the value pass as another header; a NUL
// would cut the line short at c_str(). An empty value passes.
bool valid_header_value(std::string_view value) {
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The strict handler makes dump throw on text that is not UTF-8; the exception becomes none here,
// so callers need no try block.
template <typename Json>
std::optional<std::string> strict_text(const Json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// None stands both for no body and for one that cannot be written, so send asks present() first to
// tell them apart.
std::optional<std::string> Body::text() const {
    if (plain_) return strict_text(*plain_);
    if (ordered_) return strict_text(*ordered_);
    return std::nullopt;
}

// The state of one transfer. libcurl holds its address as callback data, so it must stay in place
// until perform returns.
struct Api::Exchange {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    std::string body;
    const Sink* sink = nullptr;
    long status = 0;
    bool sink_stopped = false;
    bool too_large = false;

    // libcurl passes a size of 1, so n is the byte count, and returning anything less than n makes
    // the transfer fail. With a sink, the status decides where bytes go: a 2xx body goes to the
    // sink, while an error body is gathered for perform to read as a problem.
    static size_t on_write(char* data, size_t, size_t n, void* self) {
        auto& ex = *static_cast<Exchange*>(self);
        if (ex.sink && ex.status == 0) curl_easy_getinfo(ex.easy.get(), CURLINFO_RESPONSE_CODE, &ex.status);
        if (ex.sink && ex.status >= 200 && ex.status <= 299) {
            if (!(*ex.sink)(std::string_view(data, n))) {
                ex.sink_stopped = true;
                return 0;  // ends the transfer
            }
            return n;
        }
        // Checked before appending, so the buffer never grows past 16 * 1048576 = 16777216 bytes;
        // a reply of exactly that size is still accepted.
        if (ex.body.size() + n > kMaxBody) {
            ex.too_large = true;
            return 0;
        }
        ex.body.append(data, n);
        return n;
    }

    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto& keep_on = *static_cast<const KeepOn*>(self);
        return keep_on() ? 0 : 1;  // non-zero aborts the transfer
    }

    void add_header(const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        // For a list that already has entries, append returns the same head. Ownership is released
        // first because reset with that same pointer would free the list just extended.
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    }
};

Api::Api(std::string_view base, DeviceKeys keys, std::string_view version, ApiOptions options)
    : base_(api::trim_base(base)),
      user_agent_(api::user_agent(version)),
      keys_(std::move(keys)),
      options_(std::move(options)) {
    usable_ = curl_ready() && valid_header_value(user_agent_);
}

Result<Response, Failure> Api::perform(Exchange& ex) const {
    CURL* h = ex.easy.get();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex.headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    const CURLcode done = curl_easy_perform(h);
    // Must come before the check of done: the sink's stop is a short write, which libcurl reports
    // as an error, yet here it counts as a normal end.
    if (ex.sink_stopped) return Response{ex.status, {}};
    if (done != CURLE_OK || ex.too_large) return Failure(failure::kNetwork);
    // Asked again because ex.status is filled only when there is a sink.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) return Response{status, std::move(ex.body)};
    // Redirects and informational replies are never followed: the request did not complete.
    if (status < 200 || (status >= 300 && status <= 399)) return Failure(failure::kNetwork);
    return api::problem(status, ex.body);
}

namespace {

// The settings both clients share; false when the easy handle refused one of them.
bool common_setup(CURL* h, const std::string& url, const std::string& agent, const ApiOptions& options) {
    // Each step runs only if the ones before it succeeded, so one refused option fails the whole
    // set-up.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // An empty string also overrides any proxy named in the environment.
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;  // proofs go to the service only
    if (options.ca_file) ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
    return ok;
}

}  // namespace

Result<Response, Failure> Api::send(std::string_view method, std::string_view path,
                                    std::optional<std::string_view> token, Body body,
                                    std::optional<uint64_t> limit_ms) const {
    // The same string is requested and given to the proof, so the two cannot differ.
    const std::string url = base_ + std::string(path);
    if (!usable_ || !api::allowed_base(base_)) return Failure(failure::kNetwork);
    if (token && !valid_header_value(*token)) return Failure(failure::kNetwork);
    Exchange ex;
    ex.easy.reset(curl_easy_init());
    if (!ex.easy || !common_setup(ex.easy.get(), url, user_agent_, options_)) return Failure(failure::kNetwork);
    CURL* h = ex.easy.get();
    // The caller's limit can shorten the configured timeout but not extend it: with 30000
    // configured, 5000 gives 5000 and 60000 gives 30000. Zero is raised to 1 because libcurl reads
    // 0 as no timeout.
    const uint64_t limit = std::max<uint64_t>(1, std::min(options_.request_timeout_ms, limit_ms.value_or(UINT64_MAX)));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit));

    ex.add_header("DPoP: " + keys_.proof(method, url, token));
    if (token) ex.add_header("Authorization: DPoP " + std::string(*token));
    // An empty value removes libcurl's own "Expect: 100-continue", which could hold a larger body
    // back while waiting for the server.
    ex.add_header("Expect:");
    std::string payload;
    if (body.present()) {
        auto text = body.text();
        if (!text) return failure::internal();  // a text that is not UTF-8 cannot be sent
        payload = std::move(*text);
        ex.add_header("Content-Type: application/json");
    }
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // libcurl copies this string, so the temporary may go; it does not copy POSTFIELDS, so
        // payload must outlive perform.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        // Sent from this one copy, which is wiped afterwards: bodies carry secrets (pair secrets,
        // report capabilities, previews, wrapped keys).
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    }
    auto outcome = perform(ex);
    sodium_memzero(payload.data(), payload.size());
    return outcome;
}

// An empty 2xx reply is not a JSON value and so fails as "network"; call_empty is the one for
// replies without a record.
Result<nlohmann::json, Failure> Api::call(std::string_view method, std::string_view path,
                                          std::optional<std::string_view> token,
                                          Body body) const {
    auto sent = send(method, path, token, body);
    if (!sent) return sent.error();
    auto value = json_text::parse_strict(sent.value().body);
    if (!value) return Failure(failure::kNetwork);
    return std::move(*value);
}

std::optional<Failure> Api::call_empty(std::string_view method, std::string_view path,
                                       std::optional<std::string_view> token,
                                       Body body) const {
    auto sent = send(method, path, token, body);
    if (!sent) return sent.error();
    return std::nullopt;
}

// No overall time limit is set, since a stream may stay open indefinitely: only connecting is
// limited, and TCP keep-alive notices a dead peer. None means the service ended the stream or the
// sink stopped it; a stop through keep_on aborts the transfer and returns the network failure.
std::optional<Failure> Api::stream(std::string_view path, std::string_view token, const Sink& on_data,
                                   const KeepOn& keep_on) const {
    const std::string url = base_ + std::string(path);
    if (!usable_ || !api::allowed_base(base_) || !valid_header_value(token)) return Failure(failure::kNetwork);
    Exchange ex;
    ex.sink = &on_data;
    ex.easy.reset(curl_easy_init());
    if (!ex.easy || !common_setup(ex.easy.get(), url, user_agent_, options_)) return Failure(failure::kNetwork);
    CURL* h = ex.easy.get();
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.stream_connect_timeout_ms));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, options_.stream_keepalive_idle_s);
    ex.add_header("DPoP: " + keys_.proof("GET", url, token));
    ex.add_header("Authorization: DPoP " + std::string(token));
    ex.add_header("Accept: text/event-stream");
    if (keep_on) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &keep_on);
        // libcurl leaves the progress callback uncalled unless this is switched to 0.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    auto done = perform(ex);
    if (!done) return done.error();
    return std::nullopt;
}

}  // namespace account
