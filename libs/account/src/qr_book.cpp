/*
 * Builds, carries and checks the proof that ties a wrapped book key to one QR sign-in. The signing
 * side fills the fields, calls sign and sends to_json; the receiving side calls from_json and then
 * verify. Both compute an HMAC under the QR secret over the same transcript. The base URL and the
 * challenge are not in the JSON, so each side must supply its own, and a difference in either
 * makes verify fail. from_json checks shape alone, so its result proves nothing until verify
 * returns true.
 */
#include "account/qr_book.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "account/labels.h"
#include "base/base64.h"
#include "base/hex.h"
#include "digest.h"
#include "json_fields.h"

namespace account::qr_book {
namespace {

using detail::append_item;
using detail::append_u64;
using detail::read_bytes;
using detail::read_text;
using detail::sha256;
using detail::text_bytes;
using nlohmann::json;

std::array<uint8_t, 32> tag_of(std::span<const uint8_t> secret,
                               std::span<const uint8_t> transcript) {
    // The init, update and final calls take a key of any length, while the one-shot function
    // expects exactly 32 bytes; verify passes a span whose length is not fixed.
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, secret.data(), secret.size());
    crypto_auth_hmacsha256_update(&st, transcript.data(), transcript.size());
    std::array<uint8_t, 32> tag;
    crypto_auth_hmacsha256_final(&st, tag.data());
    // The state was derived from the secret, so it is wiped once the tag is out.
    sodium_memzero(&st, sizeof st);
    return tag;
}

}  // namespace

std::vector<uint8_t> Proof::transcript(std::string_view base_url,
                                       std::string_view challenge) const {
    std::vector<uint8_t> out;
    // The order of the items is part of the format: both sides must append the same ones in the
    // same order, or their tags differ. The label comes first, which keeps this tag apart from
    // uses of the secret under other labels.
    for (std::string_view text : {labels::kQrReceipt, std::string_view(scope), base_url, challenge,
                                  std::string_view(generation), std::string_view(expires_at),
                                  std::string_view(scan_hash)}) {
        append_item(out, text_bytes(text));
    }
    append_item(out, target_wrap_key);
    for (const std::string* text : {&target_jkt, &account_id, &approver_session, &approver_device,
                                    &approver_jkt, &preview_hash}) {
        append_item(out, text_bytes(*text));
    }
    // A negative version would turn into a huge unsigned one here, -1 into 18446744073709551615;
    // verify refuses negatives before it gets this far.
    append_u64(out, static_cast<uint64_t>(book_version));
    // The wrapped key enters as its digest. Being 32 bytes long and last, the digest can be
    // appended bare.
    const auto wrapped_digest = sha256(wrapped_key);
    out.insert(out.end(), wrapped_digest.begin(), wrapped_digest.end());
    return out;
}

void Proof::sign(std::span<const uint8_t, 32> qr_secret, std::string_view base_url,
                 std::string_view challenge) {
    // The tag covers the fields as they are now, so they must all be set first; changing one
    // afterwards makes the mac invalid. The mac is not part of the transcript.
    const auto tag = tag_of(qr_secret, transcript(base_url, challenge));
    mac.assign(tag.begin(), tag.end());
}

bool Proof::verify(std::span<const uint8_t> qr_secret, std::string_view base_url,
                   std::string_view challenge) const {
    if (scope != kScope || book_version < 0) return false;
    // Sizes must match exactly. The mac's 32 bytes also keep the comparison at the end within its
    // buffer.
    if (target_wrap_key.size() != 32 || wrapped_key.size() != 104 || mac.size() != 32) return false;
    if (account_id.empty() || approver_session.empty() || approver_device.empty()) return false;
    if (preview_hash.size() != 64) return false;
    const auto tag = tag_of(qr_secret, transcript(base_url, challenge));
    // sodium_memcmp takes the same time wherever the bytes differ, so timing does not show how
    // much of a guessed tag was right.
    return sodium_memcmp(tag.data(), mac.data(), tag.size()) == 0;
}

json Proof::to_json() const {
    return json{{"scope", scope},
                {"account_id", account_id},
                {"approver_session", approver_session},
                {"approver_device", approver_device},
                {"approver_jkt", approver_jkt},
                {"target_jkt", target_jkt},
                {"target_wrap_key", base::to_base64(target_wrap_key)},
                {"generation", generation},
                {"expires_at", expires_at},
                {"scan_hash", scan_hash},
                {"preview_hash", preview_hash},
                {"book_version", book_version},
                {"wrapped_key", base::to_base64(wrapped_key)},
                {"mac", base::to_base64(mac)}};
}

std::optional<Proof> Proof::from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Proof p;
    // Every member is required and reading stops at the first that fails; the partly filled proof
    // is then dropped.
    const bool ok =
        read_text(value, "scope", p.scope) && read_text(value, "account_id", p.account_id) &&
        read_text(value, "approver_session", p.approver_session) &&
        read_text(value, "approver_device", p.approver_device) &&
        read_text(value, "approver_jkt", p.approver_jkt) &&
        read_text(value, "target_jkt", p.target_jkt) &&
        read_bytes(value, "target_wrap_key", p.target_wrap_key) &&
        read_text(value, "generation", p.generation) &&
        read_text(value, "expires_at", p.expires_at) &&
        read_text(value, "scan_hash", p.scan_hash) &&
        read_text(value, "preview_hash", p.preview_hash) &&
        detail::read_int64(value, "book_version", p.book_version) &&
        read_bytes(value, "wrapped_key", p.wrapped_key) && read_bytes(value, "mac", p.mac);
    if (!ok) return std::nullopt;
    return p;
}

// Gives 64 hex characters, the length verify demands of preview_hash.
std::string hash(std::span<const uint8_t> bytes) {
    return base::to_hex(sha256(bytes));
}

std::string hash(std::string_view text) {
    return hash(text_bytes(text));
}

}  // namespace account::qr_book
