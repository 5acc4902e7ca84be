// The signed messages of remote help and their checks: the service origin they name, strict
// Ed25519, the three framed messages, and the verification of the service's admission. The local
// account service builds and checks the same messages with these functions.
#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "account/api.h"
#include "account/assistance.h"
#include "account/labels.h"

namespace account::assistance {
namespace {

// The limit is in bytes and applies to the trimmed text: 2048 bytes pass, 2049 are refused.
constexpr size_t kMaxOriginBytes = 2048;

// Lets a unique_ptr own the handle, so that each early return in origin frees it.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// Whether the part is present in the parsed URL (an empty user or password counts as present).
bool has_part(CURLU* url, CURLUPart part) {
    // Starts as null so that the owner below holds nothing when libcurl gives no text. A text it
    // does give is allocated by libcurl and has to go back through curl_free.
    char* raw = nullptr;
    const CURLUcode got = curl_url_get(url, part, &raw, 0);
    std::unique_ptr<char, TextDeleter> owned(raw);
    return got == CURLUE_OK;
}

// A part that is absent and a part that is empty both read as an empty string. That is enough for
// the scheme and the host, which must have text; where mere presence matters, has_part is used
// instead.
std::string part_text(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return {};
    std::unique_ptr<char, TextDeleter> owned(raw);
    return raw ? std::string(raw) : std::string();
}

}  // namespace

// Returns the trimmed text itself, not one rebuilt from the parsed parts: libcurl only judges it.
// The same bytes then go into the signed messages, so both sides must start from the same spelling
// of the address.
Result<std::string, Failure> origin(std::string_view url) {
    const std::string trimmed = api::trim_base(url);
    // The NUL test matters because c_str() below ends at the first NUL: libcurl would judge only
    // the front of the text, while the whole of it would be returned and signed.
    if (trimmed.empty() || trimmed.size() > kMaxOriginBytes || trimmed.find('\0') != std::string::npos) return bad();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // curl_url() gives null when memory runs out. The flags are 0, so libcurl does not fill in a
    // default scheme, and a text without one, such as "example.org", is refused here.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK) return bad();
    const std::string scheme = part_text(parsed.get(), CURLUPART_SCHEME);
    if (scheme != "https" && scheme != "http") return bad();
    if (part_text(parsed.get(), CURLUPART_HOST).empty()) return bad();
    if (has_part(parsed.get(), CURLUPART_USER) || has_part(parsed.get(), CURLUPART_PASSWORD) ||
        has_part(parsed.get(), CURLUPART_QUERY) || has_part(parsed.get(), CURLUPART_FRAGMENT))
        return bad();
    // Signed messages and requests never name a plain-HTTP service other than this computer.
    if (scheme == "http" && !api::allowed_base(trimmed)) return bad();
    return trimmed;
}

// The result names the refusal: nullopt means the signature holds, and a value means it does not.
// Callers therefore write "if (auto refused = verify(...))" and go on when the test is false.
std::optional<Failure> verify(const Key32& public_key, std::span<const uint8_t> message,
                              std::span<const uint8_t> signature) {
    // libsodium takes the signature as a bare pointer and reads 64 bytes from it, so the length
    // has to be settled before the call.
    if (signature.size() != crypto_sign_BYTES) return bad();
    // Refuses a key that is not a canonical point of the main subgroup, before any signature is
    // tried with it.
    if (crypto_core_ed25519_is_valid_point(public_key.data()) != 1) return bad();
    // libsodium's verification is the strict one: non-canonical S and small-order points fail.
    if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) != 0)
        return bad();
    return std::nullopt;
}

// Puts a four-byte length before the bytes, so that the borders between pieces are part of what is
// signed. Without it the pieces "ab", "c" and "a", "bc" would give the same message.
Frame& Frame::piece(std::span<const uint8_t> bytes) {
    const auto n = static_cast<uint32_t>(bytes.size());
    // Writes the length with its highest byte first: 300 becomes 00 00 01 2c, and the 32 bytes of
    // a key are preceded by 00 00 00 20.
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(n >> shift));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// An empty text still writes its four zero length bytes, so a missing value keeps its place and
// later pieces do not move up.
Frame& Frame::text(std::string_view text) {
    return piece({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// A number is a piece like the others, twelve bytes in all. For 600 that is the length 00 00 00
// 08, then 00 00 00 00 00 00 02 58.
Frame& Frame::u64(uint64_t value) {
    std::array<uint8_t, 8> bytes{};
    // The shift runs from 56 for the first byte down to 0 for the last, so the order does not
    // depend on the machine.
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    return piece(bytes);
}

// The order of the pieces is the format: moving, adding or dropping one changes the signed bytes
// and breaks every signature made over the old form. The label comes first and keeps this message
// apart from the other two. The discovery secret and the report cap enter only as hashes.
std::vector<uint8_t> receiver_message(const ReceiverFacts& f) {
    return Frame()
        .text(labels::kAssistanceReceiver)
        .text(f.origin)
        .text(f.jkt)
        .piece(f.authority_nonce)
        .piece(f.host_key)
        .piece(f.discovery_hash)
        .piece(f.report_hash)
        .text(f.name)
        .text(f.platform)
        .u64(kProofLifetimeS)
        .take();
}

// Unlike the helper's message, this one covers the helper's email and the time of approval. Expiry
// comes before approval, and as both are plain numbers a swap would compile.
std::vector<uint8_t> admission_message(const AdmissionFacts& f) {
    return Frame()
        .text(labels::kAssistanceAdmission)
        .text(f.origin)
        .text(f.id)
        .piece(f.authority_nonce)
        .text(f.claim_id)
        .piece(f.host_key)
        .piece(f.viewer_key)
        .text(f.helper_account)
        .text(f.helper_session)
        .text(f.helper_jkt)
        .text(f.helper_email)
        .u64(f.expires_at)
        .u64(f.approved_at)
        .take();
}

// Rebuilds the signed bytes from a reply. The origin comes from the caller and not from the reply,
// so a signature made for another service does not fit.
Result<std::vector<uint8_t>, Failure> admission_message(const AdmissionWire& w, std::string_view origin) {
    auto nonce = unhex32(w.authority_nonce);
    auto host = unhex32(w.host_key);
    auto viewer = unhex32(w.viewer_key);
    // Negative times are refused before the casts below, where -1 would turn into
    // 18446744073709551615.
    if (!nonce || !host || !viewer || w.expires_at < 0 || w.approved_at < 0) return bad();
    // The values are matched to the members of AdmissionFacts by position. Several neighbours are
    // texts, so an exchange of two would go unnoticed by the compiler and show up only as a failed
    // signature.
    return admission_message({origin, w.id, nonce.value(), w.claim_id, host.value(), viewer.value(),
                              w.helper_account, w.helper_session, w.helper_jkt, w.helper_email,
                              static_cast<uint64_t>(w.expires_at), static_cast<uint64_t>(w.approved_at)});
}

// The pieces do not follow the order of the admission: the viewer key stands before the helper's
// account and the host key after the helper's jkt. Keep the two lists separate.
std::vector<uint8_t> helper_message(const HelperFacts& f) {
    return Frame()
        .text(labels::kAssistanceHelper)
        .text(f.origin)
        .text(f.id)
        .piece(f.authority_nonce)
        .piece(f.code_hash)
        .piece(f.preview_hash)
        .piece(f.viewer_key)
        .text(f.helper_account)
        .text(f.helper_session)
        .text(f.helper_jkt)
        .piece(f.host_key)
        .u64(f.expires_at)
        .take();
}

std::vector<uint8_t> helper_message(std::string_view origin, const HelperPreview& preview, const Key32& viewer_key,
                                    const Key32& code_hash, const Key32& preview_hash) {
    const PreviewWire& w = preview.wire;
    // The preview passed its checks when it was kept: both keys decode.
    const Key32 nonce = unhex32(w.authority_nonce).ok() ? unhex32(w.authority_nonce).value() : Key32{};
    const Key32 host = unhex32(w.host_key).ok() ? unhex32(w.host_key).value() : Key32{};
    // A negative expiry becomes 0 before the cast, so that it cannot turn into a time far in the
    // future.
    return helper_message({origin, w.id, nonce, code_hash, preview_hash, viewer_key, w.helper_account,
                           w.helper_session, w.helper_jkt, host, static_cast<uint64_t>(std::max<int64_t>(w.expires_at, 0))});
}

// Compares the reply with what the receiver holds, from the cheap tests to the signature, and
// fills the result only when all have passed. With an expiry of 1000 and now at 900, approved_at
// may be 1 to 960, the extra 60 allowing for clocks that differ. At 960 the upper end is 999,
// since approval must come before expiry.
Result<VerifiedAdmission, Failure> verify_admission(const AdmissionWire& w, std::string_view origin,
                                                    const ClaimFacts& facts, uint64_t expected_expiry,
                                                    const std::vector<NetworkKey>& keys, uint64_t now_s) {
    // 1. The admission names the claim the receiver already holds.
    auto nonce = unhex32(w.authority_nonce);
    auto host = unhex32(w.host_key);
    auto viewer = unhex32(w.viewer_key);
    // The tests of nonce, host and viewer stand before their value() calls, and the short circuit
    // keeps a failed decode from being read.
    if (w.id != facts.id || w.claim_id != facts.claim_id || !nonce || !host || !viewer ||
        nonce.value() != facts.authority_nonce || host.value() != facts.host_key ||
        viewer.value() != facts.viewer_key || w.helper_account != facts.helper_account ||
        w.helper_session != facts.helper_session || w.helper_jkt != facts.helper_jkt ||
        w.helper_email != facts.helper_email)
        return bad();
    // 2. Time.
    if (now_s >= expected_expiry || w.expires_at < 0 || static_cast<uint64_t>(w.expires_at) != expected_expiry ||
        w.approved_at < 1 || static_cast<uint64_t>(w.approved_at) > now_s + 60 ||
        static_cast<uint64_t>(w.approved_at) >= expected_expiry)
        return bad();
    // 3, 4. A key of the set, named by its id, which must be the id of that key.
    auto id = unhex8(w.key_id);
    if (!id) return bad();
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const NetworkKey& k) { return k.id == id.value(); });
    if (key == keys.end()) return bad();
    // The id has to equal the leading bytes of the key's SHA-256. std::equal runs over the length
    // of the id, so the rest of the digest is not looked at.
    const Key32 digest = sha256(key->public_key);
    if (!std::equal(id.value().begin(), id.value().end(), digest.begin())) return bad();
    // 5. The signature over the message.
    auto message = admission_message(w, origin);
    if (!message) return message.error();
    // The key is the one found in the caller's set; the reply supplies only its id.
    if (auto refused = verify(key->public_key, message.value(), w.signature)) return *refused;
    VerifiedAdmission out;
    out.facts = facts;
    out.message = std::move(message).value();
    out.expires_at = static_cast<uint64_t>(w.expires_at);
    out.approved_at = static_cast<uint64_t>(w.approved_at);
    // verify has already refused a signature that is not 64 bytes long, which bounds this copy.
    std::copy(w.signature.begin(), w.signature.end(), out.signature.begin());
    out.key_id = id.value();
    return out;
}

}  // namespace account::assistance
