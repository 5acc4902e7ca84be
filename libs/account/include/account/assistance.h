#pragma once
// Remote help: the account service's replies about one assistance read into plain records, the
// small checks every remote-help flow shares, and the messages that are signed for it.
//
// Records are read strictly: a key the record does not know is skipped with its value unseen, a
// key repeated in the record's own object, a missing required key or a value of another JSON type
// makes the whole read fail. Integers carry no fraction or exponent. Secret texts (the preview,
// the pair secret) are wiped when they go, and so are the JSON texts they were read from.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/failure.h"
#include "account/result.h"
#include "base/clock.h"
#include "base/secret_text.h"

namespace account::assistance {

using Key32 = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
// Signs a message with an engine identity: the 64-byte signature, or the failure.
using Signer = std::function<Result<Signature, Failure>(std::span<const uint8_t> message)>;

// The most a code may live ahead of the local clock when it arrives.
inline constexpr int64_t kMaxAheadS = 660;
// The helper never waits longer than this after it inspected a code.
inline constexpr int64_t kMaxWaitS = 600;
// Lifetime the receiver proof names.
inline constexpr uint64_t kProofLifetimeS = 600;
inline constexpr size_t kMaxNameBytes = 80;
inline constexpr size_t kMaxPreviewBytes = 128;
inline constexpr size_t kMaxJktBytes = 128;
inline constexpr size_t kMaxEmailBytes = 320;
inline constexpr size_t kMaxDeviceNameBytes = 256;
inline constexpr size_t kMaxReportBytes = 2000;
inline constexpr size_t kMaxNetworkKeys = 32;

// A record's read error: "struct Created", "missing field `id`", ... (never shown to a user).
using ReadError = std::string;

struct Capabilities {
    bool guest_v1 = false;
    int64_t ttl_seconds = 0;
    static Result<Capabilities, ReadError> read(std::string_view body);
};

struct Created {
    std::string id;
    std::string code;
    int64_t expires_at = 0;
    static Result<Created, ReadError> read(std::string_view body);
};

struct StatusWire {
    std::string id;
    std::string state;
    std::string authority_nonce;
    std::string host_key;
    std::string name;
    std::string platform;
    int64_t expires_at = 0;
    std::string claim_id;
    std::string helper_account;
    std::string helper_session;
    std::string helper_jkt;
    std::string helper_email;
    std::string viewer_key;
    std::optional<uint32_t> helper_account_age_days;
    std::string helper_device_name;
    int64_t approved_at = 0;
    int64_t ended_at = 0;
    std::optional<int64_t> report_until;
    static Result<StatusWire, ReadError> read(std::string_view body);
};

struct PreviewWire {
    std::string id;
    base::SecretText preview;
    std::string authority_nonce;
    std::string host_key;
    std::string name;
    std::string platform;
    std::string helper_account;
    std::string helper_session;
    std::string helper_jkt;
    int64_t expires_at = 0;
    static Result<PreviewWire, ReadError> read(std::string_view body);
};

struct PairWire {
    base::SecretText secret;
    std::string host_key;
};

struct LocatedWire {
    std::string id;
    std::string claim_id;
    std::string host_key;
    PairWire pair;
    int64_t expires_at = 0;
    static Result<LocatedWire, ReadError> read(std::string_view body);
};

struct ReadyWire {
    std::string id;
    std::string claim_id;
    bool ready = false;
    int64_t expires_at = 0;
    static Result<ReadyWire, ReadError> read(std::string_view body);
    // The ready flag when the record names this assistance, claim and expiry exactly ("damaged"
    // otherwise) and now is before the expiry ("expired" otherwise).
    static Result<bool, Failure> validate(ReadyWire record, std::string_view id, std::string_view claim_id,
                                          int64_t expires_at, const base::Clock& clock);
};

struct AdmissionWire {
    std::string id;
    std::string authority_nonce;
    std::string claim_id;
    std::string host_key;
    std::string viewer_key;
    std::string helper_account;
    std::string helper_session;
    std::string helper_jkt;
    std::string helper_email;
    int64_t expires_at = 0;
    int64_t approved_at = 0;
    std::string key_id;
    std::vector<uint8_t> signature;
    static Result<AdmissionWire, ReadError> read(std::string_view body);
};

struct ReportAck {
    std::string report_id;
    std::string claim_id;
    int64_t stored_at = 0;
    static Result<ReportAck, ReadError> read(std::string_view body);
};

struct Ca {
    std::string kid;
    std::vector<uint8_t> public_key;
};

struct Keys {
    std::optional<std::vector<Ca>> keys;
    static Result<Keys, ReadError> read(std::string_view body);
};

// The "pair" argument of a viewer connect: read from the command's argument value; null is none.
struct PairArg {
    base::SecretText secret;
    std::string host_key;
    static Result<std::optional<PairArg>, ReadError> read(const nlohmann::json& value);
};

// The facts of one helper claim as the receiver learnt them from its status poll.
struct ClaimFacts {
    std::string id;
    std::string claim_id;
    std::string helper_account;
    std::string helper_session;
    std::string helper_jkt;
    std::string helper_email;
    std::string helper_device_name;
    std::optional<uint32_t> helper_account_age_days;
    Key32 authority_nonce{};
    Key32 host_key{};
    Key32 viewer_key{};
};

// A service key that signs admissions: its id (the first 8 bytes of SHA-256 of the key).
struct NetworkKey {
    std::array<uint8_t, 8> id{};
    Key32 public_key{};
};

// --- Checks -------------------------------------------------------------------------------

// Nine ASCII digits, the first "0".
bool valid_code(std::string_view text);
// A name of 1 to 80 bytes and the platform "windows", "macos" or "linux".
bool valid_name_platform(std::string_view name, std::string_view platform);
// 36 bytes, "-" at 8, 13, 18 and 23, lower-case hex elsewhere, not the nil UUID.
bool uuid(std::string_view text);
// Exactly 2N lower-case hex digits; "damaged" otherwise.
Result<std::array<uint8_t, 8>, Failure> unhex8(std::string_view text);
Result<Key32, Failure> unhex32(std::string_view text);
// Lower-case hex of bytes.
std::string hex(std::span<const uint8_t> bytes);
// The wall clock in whole Unix seconds.
Result<uint64_t, Failure> now(const base::Clock& clock);
// The helper's wait limit for a code (monotonic µs): now plus the smaller of what is left of the
// code and ten minutes; "expired" when nothing is left.
Result<uint64_t, Failure> deadline(const base::Clock& clock, int64_t expires_at);
inline Failure bad() { return Failure(failure::kDamaged); }
// now < expires_at, with the signs taken into account.
inline bool before(uint64_t now_s, int64_t expires_at) {
    return expires_at > 0 && now_s < static_cast<uint64_t>(expires_at);
}

// --- Signed messages ------------------------------------------------------------------------

// The service origin of a base URL: the text without trailing "/", an absolute https URL (or
// http to a loopback host) with a host and without user, password, query or fragment, at most
// 2048 bytes; "damaged" otherwise.
Result<std::string, Failure> origin(std::string_view url);
// Strict Ed25519: a valid, not small-order key and a 64-byte canonical signature; "damaged" else.
std::optional<Failure> verify(const Key32& public_key, std::span<const uint8_t> message,
                              std::span<const uint8_t> signature);

// Pieces of a framed message: each a 4-byte big-endian length and the bytes.
class Frame {
  public:
    Frame& piece(std::span<const uint8_t> bytes);
    Frame& text(std::string_view text);
    Frame& u64(uint64_t value);
    std::vector<uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

struct ReceiverFacts {
    std::string_view origin;
    std::string_view jkt;
    Key32 authority_nonce{};
    Key32 host_key{};
    Key32 discovery_hash{};
    Key32 report_hash{};
    std::string_view name;
    std::string_view platform;
};
std::vector<uint8_t> receiver_message(const ReceiverFacts& facts);

struct AdmissionFacts {
    std::string_view origin;
    std::string_view id;
    Key32 authority_nonce{};
    std::string_view claim_id;
    Key32 host_key{};
    Key32 viewer_key{};
    std::string_view helper_account;
    std::string_view helper_session;
    std::string_view helper_jkt;
    std::string_view helper_email;
    uint64_t expires_at = 0;
    uint64_t approved_at = 0;
};
std::vector<uint8_t> admission_message(const AdmissionFacts& facts);
// The admission message of a record; "damaged" when a hex field does not decode.
Result<std::vector<uint8_t>, Failure> admission_message(const AdmissionWire& wire, std::string_view origin);

struct HelperFacts {
    std::string_view origin;
    std::string_view id;
    Key32 authority_nonce{};
    Key32 code_hash{};
    Key32 preview_hash{};
    Key32 viewer_key{};
    std::string_view helper_account;
    std::string_view helper_session;
    std::string_view helper_jkt;
    Key32 host_key{};
    uint64_t expires_at = 0;
};
std::vector<uint8_t> helper_message(const HelperFacts& facts);

Key32 sha256(std::span<const uint8_t> bytes);
Key32 sha256(std::string_view text);

// The service's admission, checked against the claim the receiver holds and verified.
struct VerifiedAdmission {
    ClaimFacts facts;
    std::vector<uint8_t> message;
    uint64_t expires_at = 0;
    uint64_t approved_at = 0;
    Signature signature{};
    std::array<uint8_t, 8> key_id{};
};
Result<VerifiedAdmission, Failure> verify_admission(const AdmissionWire& wire, std::string_view origin,
                                                    const ClaimFacts& facts, uint64_t expected_expiry,
                                                    const std::vector<NetworkKey>& keys, uint64_t now_s);

// What the helper keeps of an inspected code.
struct HelperPreview {
    PreviewWire wire;
    std::string code;
    std::string origin;
    uint64_t deadline_us = 0;  // monotonic
    Key32 viewer_key{};
    uint64_t generation = 0;
};
std::vector<uint8_t> helper_message(std::string_view origin, const HelperPreview& preview,
                                    const Key32& viewer_key, const Key32& code_hash,
                                    const Key32& preview_hash);

// What the helper keeps after a successful claim.
struct HelperClaim {
    std::string id;
    std::string claim_id;
    std::string account;
    std::string origin;
    uint64_t deadline_us = 0;  // monotonic
    Key32 host_key{};
    Key32 viewer_key{};
    Key32 pair_secret{};
    uint64_t expires_at = 0;
    uint64_t generation = 0;
    HelperClaim() = default;
    HelperClaim(const HelperClaim&) = default;
    HelperClaim& operator=(const HelperClaim&) = default;
    ~HelperClaim();
};

// The capabilities probe: one GET without proof or token; {"available"} false with no request
// when base is empty, "unavailable" for a reply outside 200..299, "network" for anything else
// that goes wrong on the way, the origin's failure for an unusable base.
struct Offer {
    bool available = false;
    std::optional<int64_t> ttl_seconds;
    nlohmann::ordered_json to_json() const;
};
Result<Offer, Failure> capabilities(std::string_view base, std::string_view user_agent);

}  // namespace account::assistance
