#pragma once
// The service's status document and the release notes of the running version: plain GETs to the
// account service's base URL, without proofs or tokens, whose JSON replies go to the pages as
// they came.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/native/result.h"

namespace status {

inline constexpr std::string_view kNotConfigured = "the account service is not configured";
inline constexpr std::string_view kNetwork = "network";

// The status client's settings: one whole-request limit, no header of the program's own.
struct Client {
    uint64_t timeout_ms = 10'000;
};

// The process's client, made once on first use.
const Client& client();

// The language the notes are asked in: "en" or "zh" when `lang` is exactly that, else "ru".
std::string_view notes_language(std::string_view lang);

// GET {base}/v1/status: the parsed document, or kNotConfigured (no base) or kNetwork.
engine::Result<nlohmann::json> service_status(const Client& client,
                                              const std::optional<std::string>& base);

// GET {base}/v1/app/notes/{version}?lang={language}: the parsed document, null on 404, or
// kNotConfigured or kNetwork.
engine::Result<nlohmann::json> release_notes(const Client& client,
                                             const std::optional<std::string>& base,
                                             std::string_view version, std::string_view lang);

}  // namespace status
