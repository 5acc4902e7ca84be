// The two status fetches: every transport, status and parse failure folds into "network".
#include "app/status/status.h"

#include "app/status/plain_get.h"

namespace status {
namespace {

engine::Error failure(std::string_view text) {
    return engine::Error{std::string(text)};
}

// A 2xx reply's body as JSON; "network" for another status or a body that is not JSON.
engine::Result<nlohmann::json> parsed(const std::optional<Reply>& reply) {
    if (!reply || reply->code < 200 || reply->code > 299) return failure(kNetwork);
    auto value = nlohmann::json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return failure(kNetwork);
    return value;
}

}  // namespace

const Client& client() {
    static const Client made;
    return made;
}

std::string_view notes_language(std::string_view lang) {
    return lang == "en" || lang == "zh" ? lang : std::string_view("ru");
}

engine::Result<nlohmann::json> service_status(const Client& c,
                                              const std::optional<std::string>& base) {
    if (!base) return failure(kNotConfigured);
    return parsed(plain_get(*base + "/v1/status", c.timeout_ms));
}

engine::Result<nlohmann::json> release_notes(const Client& c,
                                             const std::optional<std::string>& base,
                                             std::string_view version, std::string_view lang) {
    if (!base) return failure(kNotConfigured);
    std::string url = *base + "/v1/app/notes/";
    url.append(version).append("?lang=").append(notes_language(lang));
    const auto reply = plain_get(url, c.timeout_ms);
    if (reply && reply->code == 404) return nlohmann::json(nullptr);
    return parsed(reply);
}

}  // namespace status
