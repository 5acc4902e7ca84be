#pragma once
// A device that speaks to the local account service directly through the client's transport, for
// tests of the service's own rules.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/api.h"
#include "account/b64_field.h"

namespace itest {

struct ServiceDevice {
    explicit ServiceDevice(const std::string& base)
        : api(base, account::DeviceKeys::ephemeral(), "1.0") {}
    account::Api api;
    std::string token;

    // The status and the problem type ("" on success) of a request, and the reply when it had one.
    struct Outcome {
        std::string problem;
        std::optional<long> version;
        nlohmann::json reply;
    };
    Outcome call(const std::string& method, const std::string& path,
                 const nlohmann::json& body = nullptr) const {
        auto sent = api.send(method, path, token, body.is_null() ? nullptr : &body);
        if (!sent) return {sent.error().code, sent.error().version, nullptr};
        const auto& text = sent.value().body;
        return {"", std::nullopt,
                text.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(text)};
    }
    std::string book_state() const { return call("GET", "/v1/me").reply["address_book"]; }
};

// {"wrapped_key"} of bytes bytes, each fill.
inline nlohmann::json wrap_of(size_t bytes, uint8_t fill = 1) {
    return {{"wrapped_key", account::api::b64(std::vector<uint8_t>(bytes, fill))}};
}

}  // namespace itest
