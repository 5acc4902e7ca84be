// The approval call of a remote-help receiver and the reader of the admission it answers with.
#include "engine/native/help_receiver.h"

#include "account/strict_json.h"
#include "base/base64.h"
#include "engine/native/assistance.h"

namespace engine::assistance {
namespace {

// Turns a helper's claim into a verified admission. approve posts the claim id to the service,
// read_admission reads the reply, and Receiver::verify judges it against the claim, the created
// assistance, the signing keys and the time. The member readers refuse a missing or wrongly typed
// member, so one bad member discards the whole reply. The receiver may end while a call is under
// way, so approve asks ended() again after each network step.
bool text_of(const nlohmann::json& o, const char* key, std::string& out) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A JSON number without fraction or exponent within the signed 64-bit range.
bool integer_of(const nlohmann::json& o, const char* key, int64_t& out) {
    const auto it = o.find(key);
    if (it == o.end()) return false;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        // The JSON library parses non-negative integers as unsigned, so the bound is checked
        // before the cast: 9223372036854775808 is refused here, while -1 takes the signed branch
        // below.
        if (v > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(v);
        return true;
    }
    if (!it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
}

const std::string kExpired = "expired";

}  // namespace

std::optional<AdmissionWire> read_admission(std::string_view body) {
    const auto value = account::json_text::parse_strict(body);
    if (!value || !value->is_object()) return std::nullopt;
    const auto& o = *value;
    AdmissionWire a;
    std::string signature;
    // Each row pairs a member name with the string it fills. The signature goes to a local text
    // first, because the admission holds its decoded bytes.
    const std::pair<const char*, std::string*> texts[] = {{"id", &a.id},
                                                          {"authority_nonce", &a.authority_nonce},
                                                          {"claim_id", &a.claim_id},
                                                          {"host_key", &a.host_key},
                                                          {"viewer_key", &a.viewer_key},
                                                          {"helper_account", &a.helper_account},
                                                          {"helper_session", &a.helper_session},
                                                          {"helper_jkt", &a.helper_jkt},
                                                          {"helper_email", &a.helper_email},
                                                          {"key_id", &a.key_id},
                                                          {"signature", &signature}};
    for (const auto& [key, out] : texts) {
        if (!text_of(o, key, *out)) return std::nullopt;
    }
    if (!integer_of(o, "expires_at", a.expires_at) || !integer_of(o, "approved_at", a.approved_at))
        return std::nullopt;
    auto decoded = base::from_base64(signature);
    if (!decoded) return std::nullopt;
    a.signature = std::move(*decoded);
    return a;
}

Result<VerifiedAdmission> approve(Receiver& receiver, const ClaimFacts& claim,
                                  const std::function<std::optional<uint64_t>()>& now_s) {
    if (receiver.ended()) return Error{kExpired};
    // check_claim answers a code text on failure and none on success, so a claim that does not
    // match is turned down before anything is sent.
    if (auto failed = receiver.check_claim(claim)) return Error{*failed};
    const nlohmann::json body = {{"claim_id", claim.claim_id}};
    const auto reply = receiver.api().send(
        "POST", "/v1/assistance/" + claim.assistance_id + "/approve", std::nullopt, &body);
    if (!reply) return Error{reply.error().code};
    const auto admission = read_admission(reply.value().body);
    // A reply that arrived but does not read as an admission gets the same code text as a
    // connection problem; which member failed is not kept.
    if (!admission) return Error{"network"};
    if (receiver.ended()) return Error{kExpired};
    auto keys = receiver.network_keys();
    if (!keys) return Error{keys.error()};
    if (receiver.ended()) return Error{kExpired};
    auto created = receiver.created();
    if (!created) return Error{created.error()};
    // The clock is read after the network calls, so verify compares the expiry with the present
    // and not with a time from before the waiting.
    const auto now = now_s();
    if (!now) return Error{"damaged"};
    return receiver.verify(*admission, created.value(), claim, keys.value(), *now);
}

}  // namespace engine::assistance
