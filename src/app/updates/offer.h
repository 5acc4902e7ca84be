#pragma once
// The update service's offer: the reply of a check read into the update record, and the `Found`
// object the pages get from it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/updates/semver.h"
#include "engine/native/result.h"

namespace updates {

// This build's target, architecture and their platforms key.
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Offer {
    Version version;
    std::string url;
    std::string signature;  // base64 of the signature file's text
    nlohmann::json raw;     // the whole reply
};

// A 2xx check reply: "version" (required), and "url" with "signature" either at the top or in
// "platforms"."linux-x86_64". An error text for anything else.
engine::Result<Offer> read_offer(std::string_view body);

// {"version", "notes_url", "size_bytes", "mandatory"}: the offered version as read, then the
// reply's members when they have the right type ("", 0 and false otherwise).
nlohmann::json found(const Offer& offer);

// The reply's "size_bytes" when it is a non-negative integer, else 0.
uint64_t size_bytes(const nlohmann::json& raw);

}  // namespace updates
