/*
 * Performs one blocking HTTP GET with libcurl and returns the status and body. on_write collects
 * the body in a Reply on the caller's stack, up to a fixed size. Setup errors, transfer errors,
 * timeouts and oversized replies all end as nullopt.
 */
#include "plain_get.h"

#include <curl/curl.h>

#include <memory>

namespace account::detail {
namespace {

constexpr size_t kMaxReplyBytes = 64 * 1024;
constexpr long kTimeoutMs = 10'000;

struct Reply {
    std::string body;
    bool too_large = false;
};

// Returning fewer bytes than offered makes libcurl abort the transfer. A body of exactly 65536
// bytes still passes; one more ends it.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const size_t n = size * count;
    if (reply->body.size() + n > kMaxReplyBytes) {
        reply->too_large = true;
        return 0;
    }
    reply->body.append(data, n);
    return n;
}

}  // namespace

std::optional<Response> plain_get(const std::string& url, std::string_view user_agent) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return std::nullopt;
    CURL* h = easy.get();
    const std::string agent(user_agent);
    Reply reply;
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
    // Keeps libcurl from using signals for timeouts, which matters in a threaded program.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A redirect is handed back to the caller with its 3xx status.
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply) == CURLE_OK;
    // An HTTP error such as 404 is still a completed transfer and yields a Response, so callers
    // must check the status.
    if (!ok || curl_easy_perform(h) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return Response{status, std::move(reply.body)};
}

}  // namespace account::detail
