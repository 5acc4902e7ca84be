// The status client's GET over libcurl.
#include "app/status/plain_get.h"

#include <curl/curl.h>

#include <memory>

namespace status {
namespace {

// Makes one blocking GET on a fresh curl handle and gathers the body in memory. The library is
// initialised once per process, on the first request, and that result is remembered. While the
// transfer runs, on_write appends to a Sink on plain_get's stack. A failed setup or transfer gives
// nothing, but a completed reply is returned even with a status such as 404.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct Sink {
    std::string body;
    size_t limit;
};

size_t on_write(char* data, size_t, size_t n, void* self) {
    auto& sink = *static_cast<Sink*>(self);
    // A body of exactly the limit passes: with a limit of 10 and 8 bytes held, 2 more are taken
    // and 3 are refused.
    if (sink.body.size() + n > sink.limit) return 0;  // ends the transfer as an error
    sink.body.append(data, n);
    return n;
}

}  // namespace

std::optional<Reply> plain_get(const std::string& url, uint64_t timeout_ms,
                               size_t max_body_bytes) {
    if (!curl_ready()) return std::nullopt;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
    if (!h) return std::nullopt;
    Sink sink{{}, max_body_bytes};
    // The chain stops at the first refused option, so no transfer starts without its protocol
    // limit or its timeout.
    bool ok = curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms)) ==
                   CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (!ok || curl_easy_perform(h.get()) != CURLE_OK) return std::nullopt;
    Reply reply;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &reply.code);
    reply.body = std::move(sink.body);
    return reply;
}

}  // namespace status
