#pragma once
// Computer pictures: a JPEG of at most 64,000 bytes per computer of the address book, stored at
// the service sealed under the book key and named by an opaque picture slot. The client keeps the
// sealed copies in its cache folder, one file per slot, named after the plain picture's hash.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/crypto.h"

namespace account::pictures {

inline constexpr size_t kMaxPictureBytes = 64'000;
// The largest sealed picture: the largest JPEG with the seal's nonce and tag.
inline constexpr size_t kMaxSealedBytes = kMaxPictureBytes + crypto::kSealOverhead;

// "/v1/address-book/pictures/" followed by the slot.
std::string path(std::string_view slot);
// The lower-case hex of the first 16 bytes of SHA-256 over the JPEG: 32 characters.
std::string hash(std::span<const uint8_t> jpeg);
// Exactly 32 lower-case hex digits: how slots and hashes look, and all a cache file name may hold.
bool valid_name(std::string_view text);

// {"blob": the sealed picture}: the body of a PUT and the reply of a GET to the picture path.
struct PictureBody {
    std::vector<uint8_t> blob;
};

// "blob" required, canonical base64; unknown members skipped. None when the value is not the
// record.
std::optional<PictureBody> read_picture_body(const nlohmann::json& value);
nlohmann::ordered_json to_json(const PictureBody& body);

}  // namespace account::pictures
