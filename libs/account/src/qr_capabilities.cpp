// The QR capability probe: one plain GET of its own, without token or proof, under the
// transport's rule for which bases may be spoken to.
#include <curl/curl.h>

#include <memory>

#include "account/api.h"
#include "account/qr.h"

namespace account::qr {
namespace {

constexpr size_t kMaxReplyBytes = 64 * 1024;
constexpr long kTimeoutMs = 10'000;

struct Reply {
    std::string body;
    bool too_large = false;
};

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

Result<Capabilities, Failure> capabilities(std::string_view base, std::string_view user_agent) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = base.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return Capabilities{false, false, 60};
    const std::string trimmed =
        api::trim_base(base.substr(first, base.find_last_not_of(kBlanks) - first + 1));
    if (trimmed.empty()) return Capabilities{false, false, 60};
    if (!api::allowed_base(trimmed)) return Failure(failure::kDamaged);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return Failure(failure::kNetwork);
    CURL* h = easy.get();
    const std::string url = trimmed + "/v1/auth/qr/capabilities";
    const std::string agent(user_agent);
    Reply reply;
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply) == CURLE_OK;
    if (!ok || curl_easy_perform(h) != CURLE_OK) return Failure(failure::kNetwork);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return Failure("unavailable");
    auto read = Capabilities::read(reply.body);
    if (!read) return Failure(failure::kNetwork);
    return *read;
}

}  // namespace account::qr
