// The updater's HTTP over libcurl.
#include "app/updates/transfer.h"

#include <curl/curl.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "account/api.h"

namespace updates {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Performs the updater's two requests with libcurl: get_offer makes one short GET, and fetch
// downloads an archive into memory over several attempts. Both get their handle from easy, which
// returns an empty one when libcurl's global setup, run once on first use, has failed. In a
// download, on_header and on_body fill an Attempt and hold it to the size cap, and attempt_once
// turns the result into done, retry or fail. The Reporter lives across the attempts, while the
// Attempt is renewed for each.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// libcurl copies the URL and user agent strings but not the header list, so the caller must keep
// `headers` alive as long as the handle.
Easy easy(const std::string& url, const Transfer& t, curl_slist* headers) {
    Easy h(curl_ready() ? curl_easy_init() : nullptr, &curl_easy_cleanup);
    if (!h) return h;
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 5L);
    // The first address may be plain http, within what allowed_url accepts, but a redirect may
    // lead only to https. Another scheme ends the transfer with CURLE_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, t.connect_timeout_ms);
    // Ends a stalled transfer without limiting its total time, so a slow download that keeps
    // moving can finish.
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, t.low_speed_time_s);
    curl_easy_setopt(h.get(), CURLOPT_USERAGENT, t.user_agent.c_str());
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
    return h;
}

// libcurl takes a return value other than `n` as an abort, so a body that would pass 1 MiB
// (1,048,576 bytes) ends the request with a write error.
size_t to_string(char* data, size_t, size_t n, void* out) {
    auto& body = *static_cast<std::string*>(out);
    if (body.size() + n > (1u << 20)) return 0;  // an offer is a small JSON document
    body.append(data, n);
    return n;
}

// The spacing of progress messages, over all attempts of one download.
struct Reporter {
    const Transfer* transfer = nullptr;
    const std::function<void(Progress)>* on_progress = nullptr;
    // Kept across attempts, so the first message of a retry also has to wait for its turn.
    bool sent_any = false;
    uint64_t last_sent_ms = 0;

    // After a message at 1000 ms, one at 1060 is dropped and one at 1100 is sent. Reaching a known
    // total is reported whatever the time.
    void report(uint64_t received, uint64_t total) {
        // Without a clock the time stays 0, so after the first message only one that reaches a
        // known total gets through.
        const uint64_t now = transfer->now_ms ? transfer->now_ms() : 0;
        if (sent_any && !(total != 0 && received >= total) && now - last_sent_ms < 100) return;
        sent_any = true;
        last_sent_ms = now;
        (*on_progress)({received, total});
    }
};

// One download attempt's state, shared with libcurl's callbacks.
struct Attempt {
    uint64_t cap = 0;
    const Transfer* transfer = nullptr;
    Reporter* reporter = nullptr;
    std::vector<uint8_t> body;
    // 0 means that the length is not known.
    uint64_t total = 0;
    // Tells an abort over the size from a network failure; libcurl reports an error for both.
    bool oversize = false;

    void report() { reporter->report(body.size(), total); }
};

// Called for one header line at a time, of redirect replies too. Lines other than Content-Length
// pass through untouched.
size_t on_header(char* data, size_t, size_t n, void* self) {
    auto& a = *static_cast<Attempt*>(self);
    std::string_view line(data, n);
    constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size()) {
        std::string lower(line.substr(0, kName.size()));
        // Header names are case-insensitive, so the name is compared in lower case.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == kName) {
            std::string_view v = line.substr(kName.size());
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
            uint64_t total = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), total);
            // The whole value must be a number that fits: "12abc" counts as an unknown length, not
            // as 12.
            a.total = ec == std::errc() && end == v.data() + v.size() ? total : 0;
            if (a.total > a.cap) {
                a.oversize = true;  // refused before the body
                return 0;
            }
            a.body.clear();
            // Reserving after the cap test means an announced length cannot ask for more memory
            // than the cap allows.
            a.body.reserve(static_cast<size_t>(a.total));
        }
    }
    return n;
}

size_t on_body(char* data, size_t, size_t n, void* self) {
    auto& a = *static_cast<Attempt*>(self);
    // The announced length may be missing or wrong, so the received bytes are counted as well.
    // Testing before the append keeps the body within the cap.
    if (a.body.size() + n > a.cap) {
        a.oversize = true;
        return 0;
    }
    const size_t at = a.body.size();
    a.body.resize(at + n);
    std::memcpy(a.body.data() + at, data, n);
    a.report();
    return n;
}

enum class Outcome { done, retry, fail };

std::pair<Outcome, std::string> attempt_once(const Offer& offer, Attempt& a, curl_slist* headers) {
    Easy h = easy(offer.url, *a.transfer, headers);
    if (!h) return {Outcome::retry, "the download could not be set up"};
    curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &a);
    const CURLcode rc = curl_easy_perform(h.get());
    // Tested before `rc`, because an abort by the callbacks also sets an error code and would
    // otherwise be retried.
    if (a.oversize) return {Outcome::fail, "the archive is larger than offered"};
    if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_TOO_MANY_REDIRECTS)
        return {Outcome::fail, "the download was redirected to an address that is not allowed"};
    if (rc != CURLE_OK) return {Outcome::retry, curl_easy_strerror(rc)};
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    // libcurl counts an HTTP error status as a completed transfer, so it has to be looked at
    // separately. The body collected with it is dropped when fetch starts the next attempt.
    if (status < 200 || status > 299)
        return {Outcome::retry, "Download request failed with status: " + std::to_string(status)};
    return {Outcome::done, {}};
}

}  // namespace

// The rule is shared with account::api, so a change there also changes which update addresses
// pass.
bool allowed_url(std::string_view url) {
    return account::api::allowed_base(url);
}

engine::Result<CheckReply> get_offer(const std::string& url, const Transfer& t) {
    if (!allowed_url(url)) return engine::Error{"the update check must use https"};
    // Declared before the handle, so it is destroyed after it.
    Headers headers(curl_slist_append(nullptr, "Accept: application/json"), &curl_slist_free_all);
    Easy h = easy(url, t, headers.get());
    if (!h) return engine::Error{"the update check could not be set up"};
    CheckReply reply;
    // Overrides the setting made in easy: a redirect is not followed, and its 3xx status goes back
    // to the caller like the others.
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Limits the whole request, unlike a download, which has only the connect and stall limits.
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, t.check_timeout_ms);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &to_string);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply.body);
    if (const CURLcode rc = curl_easy_perform(h.get()); rc != CURLE_OK)
        return engine::Error{curl_easy_strerror(rc)};
    // The status is passed on without judgement; check decides what it means.
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

engine::Result<std::vector<uint8_t>> fetch(const Offer& offer, uint64_t cap_bytes,
                                           const Transfer& t,
                                           const std::function<void(Progress)>& on_progress) {
    // Checked before any request: a file URL or a plain http host elsewhere is never asked.
    if (!allowed_url(offer.url)) return engine::Error{"the download must use https"};
    Headers headers(curl_slist_append(nullptr, "Accept: application/octet-stream"),
                    &curl_slist_free_all);
    std::string last;
    Reporter reporter{&t, &on_progress};
    Attempt a;
    // Eight pauses make nine attempts: n = 0 starts at once, n = 1 waits kPauses[0], and n = 8
    // waits the last one. When all fail, the pauses add up to 75 seconds.
    for (size_t n = 0; n <= std::size(kPauses); ++n) {
        if (n > 0) t.pause(kPauses[n - 1]);
        // Each attempt starts from nothing: "received" restarts at 0.
        a = Attempt{};
        // The reset has also cleared the cap and the pointers, which the callbacks need, so they
        // are set again for each attempt.
        a.cap = cap_bytes;
        a.transfer = &t;
        a.reporter = &reporter;
        auto [outcome, error] = attempt_once(offer, a, headers.get());
        if (outcome == Outcome::done) return std::move(a.body);
        if (outcome == Outcome::fail) return engine::Error{error};
        // When the attempts run out, the caller gets the error of the last one.
        last = std::move(error);
    }
    return engine::Error{last};
}

}  // namespace updates
