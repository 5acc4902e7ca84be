// Remote-help routes. A receiver creates an assistance with a proof signed by its temporary
// engine identity and is known afterwards only by the key of its request proofs; a signed-in
// helper inspects the code, claims it with a message signed by its viewer identity, and waits
// until the receiver is ready. The admission is signed with the one ticket key.
#include <sodium.h>

#include <algorithm>

#include "account/assistance.h"
#include "account/b64_field.h"
#include "base/base64.h"
#include "service.h"
#include "service_util.h"

namespace acctsvc {
namespace {

namespace as = account::assistance;
using nlohmann::json;

// Runs a remote-help session as one JSON record in store_, moved from pending to claimed, approved
// and ended. The receiver's handlers load it through own_assistance, which matches the key
// thumbprint; the helper's handlers find it by code or by id. The order is create, inspect, claim,
// ready, approve: inspect issues a preview that claim must present, and approve needs both a claim
// and the ready flag. Handlers change a loaded copy, and nothing lasts until keep_assistance
// writes it back. Expiry is worked out on reading and is not stored as a state.
constexpr int64_t kAssistLifetimeS = 600;
// Counted from the end of a claimed session, not from its creation.
constexpr int64_t kAssistReportWindowS = 7 * 24 * 3600;
// How long a record stays after it can no longer be used or reported.
constexpr int64_t kAssistKeepS = 24 * 3600;

// sodium_memcmp compares in constant time but needs equal lengths, so the sizes are checked first.
// Only a difference in length can end the comparison early.
bool assist_same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

HttpReply assist_not_found() { return problem_reply(404, "not-found"); }
HttpReply assist_conflict() { return problem_reply(409, "conflict"); }
HttpReply assist_expired() { return problem_reply(410, "expired"); }
HttpReply assist_bad_request() { return problem_reply(400, "bad-request"); }
HttpReply assist_internal() { return problem_reply(500, "internal"); }

// Reads a key from a request. A missing member and one that unhex32 rejects both give none, which
// the handlers answer as a bad request.
std::optional<as::Key32> assist_hex_member(const json& body, const char* name) {
    const auto text = util::string_member(body, name);
    if (!text) return std::nullopt;
    auto key = as::unhex32(*text);
    if (!key) return std::nullopt;
    return key.value();
}

// For keys in a stored record, which create and claim wrote with as::hex. A missing member throws
// here, so request bodies go through assist_hex_member instead.
as::Key32 assist_key_of(const json& record, const char* name) {
    return as::unhex32(record.at(name).get<std::string>()).value();
}

// A missing member counts as 0. This lets the status reply carry approved_at and ended_at before
// either has happened, and keep_assistance take the maximum with a report_until that is not there
// yet.
int64_t assist_number(const json& record, const char* name) {
    const auto it = record.find(name);
    return it == record.end() || !it->is_number_integer() ? 0 : it->get<int64_t>();
}

// The state a reader sees: a code that was not approved runs out at its expiry.
std::string assist_state_of(const json& record, uint64_t now_s) {
    const std::string state = record.at("state");
    // A record created at second 1000 is still pending at 1599 and reads as expired from 1600.
    // Approved is left out on purpose: a running session outlasts the code that started it.
    if ((state == "pending" || state == "claimed") && static_cast<int64_t>(now_s) >= assist_number(record, "expires_at"))
        return "expired";
    return state;
}

// Tells whether a record still occupies its code. Once it has ended or expired, assistance_create
// may hand the same code out again.
bool assist_live(const json& record, uint64_t now_s) {
    const std::string state = assist_state_of(record, now_s);
    return state == "pending" || state == "claimed" || state == "approved";
}

// "" (none) or one of the six words for the identity a reported helper claimed.
bool assist_claimed_word(const std::string& claimed) {
    static constexpr std::string_view kWords[] = {"bank", "government", "police", "operator", "support", "other"};
    return claimed.empty() || std::find(std::begin(kWords), std::end(kWords), claimed) != std::end(kWords);
}

std::string assist_random_code() {
    std::string code = "0";
    // Eight random digits follow the fixed 0, giving 100 million possible codes of nine
    // characters. randombytes_uniform picks each digit evenly, which a plain remainder of a random
    // byte would not.
    for (int i = 0; i < 8; ++i) code.push_back(static_cast<char>('0' + randombytes_uniform(10)));
    return code;
}

std::optional<std::string> assist_query_member(const std::string& query, std::string_view name) {
    size_t at = 0;
    while (at <= query.size()) {
        // For the last part find answers npos, which min turns into the end of the query.
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string_view part(query.data() + at, end - at);
        // The character after the name must be "=", so "claim_id2=x" does not match claim_id. The
        // size check comes first because it makes that index valid. The value is returned as it
        // stands, without percent-decoding.
        if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        // After the last part this is one past the size, which ends the loop.
        at = end + 1;
    }
    return std::nullopt;
}

// Both sides' ready handlers answer with this, so receiver and helper read the same shape. The
// record must already have a claim: the const operator[] of the json library does not allow a
// missing key.
json assist_ready_of(const json& record) {
    return {{"id", record["id"]}, {"claim_id", record["claim"]["claim_id"]}, {"ready", record.value("ready", false)},
            {"expires_at", record["expires_at"]}};
}

}  // namespace

HttpReply Service::assistance_capabilities() {
    return json_reply({{"guest_v1", true}, {"ttl_seconds", kAssistLifetimeS}});
}

bool Service::keep_assistance(const json& record, uint64_t now_s) {
    // The later of the two deadlines counts, plus a day. A record created at second 1000 expires
    // at 1600 and is kept until 88000; if it was claimed and ends at 1200, reports run until
    // 606000 and it is kept until 692400.
    const int64_t keep = std::max(assist_number(record, "expires_at"), assist_number(record, "report_until")) + kAssistKeepS;
    return store_.put_assistance(record["id"], record["code"], record.dump(), keep, static_cast<int64_t>(now_s));
}

// Loads the record named in the request path for the receiver that created it. A failed read, an
// unknown id, broken JSON and a foreign key all give none, and the handlers answer each with the
// same 404, so a stranger cannot learn which ids exist.
std::optional<json> Service::own_assistance(const Caller& caller) {
    const auto row = store_.assistance(caller.param);
    if (row.failed || !row.value) return std::nullopt;
    // Parsing with exceptions turned off yields a discarded value for broken text, which has to be
    // checked before any member is read.
    auto record = json::parse(*row.value, nullptr, false);
    if (record.is_discarded() || !assist_same_secret(record["thumbprint"].get<std::string>(), caller.thumbprint))
        return std::nullopt;
    return record;
}

// None means only that the store failed. The session belongs to the account and the device key
// together, and signed_in replaces it, so a preview or claim made before a new sign-in no longer
// matches afterwards.
std::optional<std::string> Service::helper_session_of(const Caller& caller) {
    const std::string& account = caller.token->account_id;
    const auto row = store_.helper_session(account, caller.thumbprint);
    if (row.failed) return std::nullopt;
    if (row.value) return row.value;
    // A device signed in before sessions were kept gets one now.
    const std::string session = util::random_uuid();
    if (!store_.put_helper_session(account, caller.thumbprint, session)) return std::nullopt;
    return session;
}

HttpReply Service::assistance_create(const Caller& caller, const json& body, uint64_t now_s) {
    const auto nonce = assist_hex_member(body, "authority_nonce");
    const auto host = assist_hex_member(body, "host_key");
    const auto discovery = assist_hex_member(body, "discovery_secret");
    const auto report_hash = assist_hex_member(body, "report_hash");
    const auto name = util::string_member(body, "name");
    const auto platform = util::string_member(body, "platform");
    const auto proof = util::b64_member(body, "proof");
    if (!nonce || !host || !discovery || !report_hash || !name || !platform || !proof ||
        !as::valid_name_platform(*name, *platform))
        return assist_bad_request();
    // The proof covers the caller's thumbprint together with the host key, so the engine identity
    // vouches for the very key that own_assistance later checks. The discovery secret enters only
    // as its hash.
    const auto message = as::receiver_message({config_.public_base, caller.thumbprint, *nonce, *host,
                                               as::sha256(*discovery), *report_hash, *name, *platform});
    // verify answers with an error when the signature does not fit, so a result that tests true is
    // the refusal. The same holds in assistance_claim.
    if (as::verify(*host, message, *proof)) return problem_reply(403, "invalid-proof");

    std::string code;
    // Draws codes until one is not held by a live record, and gives up after 100 tries so that a
    // crowded code space ends in a 503 and not in an endless loop.
    for (int tries = 0; tries < 100 && code.empty(); ++tries) {
        std::string candidate = assist_random_code();
        const auto held = store_.assistance_by_code(candidate);
        if (held.failed) return assist_internal();
        const auto other = held.value ? json::parse(*held.value, nullptr, false) : json();
        // No record, an unreadable one and one that has ended or expired all leave the code free.
        if (!other.is_object() || !assist_live(other, now_s)) code = std::move(candidate);
    }
    if (code.empty()) return problem_reply(503, "busy");
    const int64_t expires_at = static_cast<int64_t>(now_s) + kAssistLifetimeS;
    // The thumbprint stored here is what admits the receiver to the later calls. The discovery
    // secret waits in the record until a successful claim hands it to the helper.
    json record = {{"id", util::random_uuid()},
                   {"code", code},
                   {"thumbprint", caller.thumbprint},
                   {"authority_nonce", as::hex(*nonce)},
                   {"host_key", as::hex(*host)},
                   {"discovery_secret", as::hex(*discovery)},
                   {"report_hash", as::hex(*report_hash)},
                   {"name", *name},
                   {"platform", *platform},
                   {"expires_at", expires_at},
                   {"state", "pending"},
                   {"previews", json::array()}};
    if (!keep_assistance(record, now_s)) return assist_internal();
    return json_reply({{"id", record["id"]}, {"code", code}, {"expires_at", expires_at}});
}

HttpReply Service::assistance_status(const Caller& caller, const json&, uint64_t now_s) {
    auto record = own_assistance(caller);
    if (!record) return assist_not_found();
    json& r = *record;
    // Built member by member, so the discovery secret, the previews and the report text in the
    // record do not reach the reply.
    json reply = {{"id", r["id"]},
                  {"state", assist_state_of(r, now_s)},
                  {"authority_nonce", r["authority_nonce"]},
                  {"host_key", r["host_key"]},
                  {"name", r["name"]},
                  {"platform", r["platform"]},
                  {"expires_at", r["expires_at"]}};
    if (r.contains("claim")) {
        const json& c = r["claim"];
        for (const char* key : {"claim_id", "helper_account", "helper_session", "helper_jkt", "helper_email",
                                "viewer_key", "helper_device_name"})
            reply[key] = c[key];
        reply["helper_account_age_days"] = c["helper_account_age_days"];
    }
    reply["approved_at"] = assist_number(r, "approved_at");
    reply["ended_at"] = assist_number(r, "ended_at");
    if (r.contains("report_until")) reply["report_until"] = r["report_until"];
    return json_reply(reply);
}

HttpReply Service::assistance_ready(const Caller& caller, const json& body, uint64_t now_s) {
    auto record = own_assistance(caller);
    if (!record) return assist_not_found();
    json& r = *record;
    const auto claim_id = util::string_member(body, "claim_id");
    if (!claim_id) return assist_bad_request();
    // The claim is checked as well as the state, because the receiver must be ready for the helper
    // it has seen and not for some other claim id. An approved session still passes, which makes a
    // repeated call harmless.
    const std::string state = assist_state_of(r, now_s);
    if (state == "expired") return assist_expired();
    if (!r.contains("claim") || r["claim"]["claim_id"] != *claim_id || state == "ended") return assist_conflict();
    // Written only the first time; a repeat answers the same without touching the store.
    if (!r.value("ready", false)) {
        r["ready"] = true;
        if (!keep_assistance(r, now_s)) return assist_internal();
    }
    return json_reply(assist_ready_of(r));
}

// Changes nothing and extends nothing: it only tells the receiver whether the session is still
// approved.
HttpReply Service::assistance_heartbeat(const Caller& caller, const json&, uint64_t now_s) {
    auto record = own_assistance(caller);
    if (!record) return assist_not_found();
    if (assist_state_of(*record, now_s) != "approved") return assist_conflict();
    return empty_reply();
}

HttpReply Service::assistance_approve(const Caller& caller, const json& body, uint64_t now_s) {
    auto record = own_assistance(caller);
    if (!record) return assist_not_found();
    json& r = *record;
    const auto claim_id = util::string_member(body, "claim_id");
    if (!claim_id) return assist_bad_request();
    if (!r.contains("claim") || r["claim"]["claim_id"] != *claim_id) return assist_conflict();
    // A repeated approval gets the stored admission back, signature and approval time included.
    // This comes before the state checks, so a receiver that lost the first reply can still fetch
    // it later.
    if (r.contains("admission")) return json_reply(r["admission"]);
    const std::string state = assist_state_of(r, now_s);
    if (state == "expired") return assist_expired();
    // An approval needs a claimed record whose receiver has called assistance_ready first.
    if (state != "claimed" || !r.value("ready", false)) return assist_conflict();
    // ticket_sk_ is dereferenced below, so this has to succeed first.
    if (!ticket_key_locked()) return assist_internal();
    const json& c = r["claim"];
    const int64_t approved_at = static_cast<int64_t>(now_s);
    std::array<uint8_t, 32> pk{};
    crypto_sign_ed25519_sk_to_pk(pk.data(), ticket_sk_->data());
    // key_id is the start of the public key's SHA-256: 8 bytes, written as 16 hex digits. A reader
    // can tell by it which key signed.
    const auto digest = as::sha256(pk);
    json admission = {{"id", r["id"]},
                      {"authority_nonce", r["authority_nonce"]},
                      {"claim_id", c["claim_id"]},
                      {"host_key", r["host_key"]},
                      {"viewer_key", c["viewer_key"]},
                      {"helper_account", c["helper_account"]},
                      {"helper_session", c["helper_session"]},
                      {"helper_jkt", c["helper_jkt"]},
                      {"helper_email", c["helper_email"]},
                      {"expires_at", r["expires_at"]},
                      {"approved_at", approved_at},
                      {"key_id", as::hex(std::span(digest).first(8))}};
    // The signature covers this message and not the JSON text. The values come from the same
    // record as the admission's members, and a change to one has to be made in both or the
    // signature no longer matches what the reader sees. key_id is not among the signed values.
    const auto message = as::admission_message(
        {config_.public_base, r["id"].get<std::string>(), assist_key_of(r, "authority_nonce"), c["claim_id"].get<std::string>(),
         assist_key_of(r, "host_key"), assist_key_of(c, "viewer_key"), c["helper_account"].get<std::string>(),
         c["helper_session"].get<std::string>(), c["helper_jkt"].get<std::string>(),
         c["helper_email"].get<std::string>(), static_cast<uint64_t>(assist_number(r, "expires_at")),
         static_cast<uint64_t>(approved_at)});
    as::Signature signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), ticket_sk_->data());
    admission["signature"] = base::to_base64(signature);
    r["admission"] = admission;
    r["approved_at"] = approved_at;
    r["state"] = "approved";
    // The admission is handed out only after it is stored. If the write fails the record stays
    // claimed, and the receiver can approve again.
    if (!keep_assistance(r, now_s)) return assist_internal();
    return json_reply(admission);
}

HttpReply Service::assistance_end(const Caller& caller, const json&, uint64_t now_s) {
    auto record = own_assistance(caller);
    if (!record) return assist_not_found();
    json& r = *record;
    // Looks at the stored state and not at the one assist_state_of derives, so an expired record
    // can still be ended. Ending twice keeps the first time and so does not move the report
    // window.
    if (r["state"] != "ended") {
        r["state"] = "ended";
        r["ended_at"] = static_cast<int64_t>(now_s);
        // Without a claim there is no helper to report, so no window is opened.
        if (r.contains("claim")) r["report_until"] = static_cast<int64_t>(now_s) + kAssistReportWindowS;
        if (!keep_assistance(r, now_s)) return assist_internal();
    }
    return empty_reply();
}

HttpReply Service::assistance_report(const Caller& caller, const json& body, uint64_t now_s) {
    auto record = own_assistance(caller);
    if (!record) return assist_not_found();
    json& r = *record;
    const auto claim_id = util::string_member(body, "claim_id");
    const auto report_id = util::string_member(body, "report_id");
    const auto cap = assist_hex_member(body, "report_cap");
    const auto claimed = util::string_member(body, "claimed");
    const auto details = util::string_member(body, "details");
    if (!claim_id || !report_id || !as::uuid(*report_id) || !cap || !claimed || !details ||
        !assist_claimed_word(*claimed) || details->size() > as::kMaxReportBytes)
        return assist_bad_request();
    const std::string cap_hash = as::hex(as::sha256(*cap));
    // The report capability must hash to the report_hash given at creation, so the request key
    // alone is not enough to file a report.
    if (!assist_same_secret(cap_hash, r["report_hash"].get<std::string>())) return problem_reply(403, "invalid-proof");
    if (!r.contains("claim") || r["claim"]["claim_id"] != *claim_id) return assist_conflict();
    // One report per record. Sending the same report_id again returns the stored receipt, and a
    // different id is a conflict; the first text is not replaced.
    if (r.contains("report")) {
        if (r["report"]["report_id"] != *report_id) return assist_conflict();
        return json_reply(r["report"]);
    }
    // report_until exists only once a claimed session has ended, so a report during the session
    // has no deadline. The last second of the window still counts.
    if (r.contains("report_until") && static_cast<int64_t>(now_s) > assist_number(r, "report_until")) return assist_expired();
    r["report"] = {{"report_id", *report_id}, {"claim_id", *claim_id}, {"stored_at", static_cast<int64_t>(now_s)}};
    // Kept apart from "report", which is sent back to the caller as the receipt, so the text is
    // not echoed.
    r["report_text"] = {{"claimed", *claimed}, {"details", *details}};
    if (!keep_assistance(r, now_s)) return assist_internal();
    return json_reply(r["report"]);
}

HttpReply Service::assistance_inspect(const Caller& caller, const json& body, uint64_t now_s) {
    const std::string& account = caller.token->account_id;
    // Checked before the code is looked at, so an account that is held off learns nothing about
    // any code, not even a correct one.
    if (const auto wait = code_misses_.held_off(account, now_s))
        return problem_reply_with(429, json{{"type", "rate-limited"}, {"retry_after", *wait}});
    const auto code = util::string_member(body, "code");
    const auto viewer = assist_hex_member(body, "viewer_key");
    if (!code || !viewer) return assist_bad_request();
    // A code of the wrong form is not looked up. It gets an empty row and goes the way of an
    // unknown code, so it counts as a miss as well.
    const auto row = as::valid_code(*code) ? store_.assistance_by_code(*code) : Row<std::string>{};
    if (row.failed) return assist_internal();
    json r = row.value ? json::parse(*row.value, nullptr, false) : json();
    const std::string state = r.is_object() ? assist_state_of(r, now_s) : "";
    // An expired code is answered as such and does not count as a miss, unlike an unknown or ended
    // one below.
    if (state == "expired") return assist_expired();
    if (state.empty() || state == "ended") {
        code_misses_.wrong(account, now_s);
        return problem_reply(404, "invalid-code");
    }
    const auto session = helper_session_of(caller);
    if (!session) return assist_internal();
    // The helper gets the preview itself while the record keeps only its hash, bound to the viewer
    // key, account, session and device that asked. assistance_claim compares all of these.
    const std::string preview = util::random_token();
    // The newest previews only: inspecting again and again cannot grow the record without end.
    constexpr size_t kMaxPreviews = 32;
    auto& previews = r["previews"];
    // With 32 stored, the oldest goes before the new one is added, so the list stays at 32. A
    // helper whose preview was pushed out has to inspect again.
    if (previews.size() >= kMaxPreviews) previews.erase(previews.begin());
    previews.push_back({{"hash", as::hex(as::sha256(preview))},
                             {"viewer_key", as::hex(*viewer)},
                             {"account", account},
                             {"session", *session},
                             {"thumbprint", caller.thumbprint}});
    if (!keep_assistance(r, now_s)) return assist_internal();
    return json_reply({{"id", r["id"]},
                       {"preview", preview},
                       {"authority_nonce", r["authority_nonce"]},
                       {"host_key", r["host_key"]},
                       {"name", r["name"]},
                       {"platform", r["platform"]},
                       {"helper_account", account},
                       {"helper_session", *session},
                       {"helper_jkt", caller.thumbprint},
                       {"expires_at", r["expires_at"]}});
}

HttpReply Service::assistance_claim(const Caller& caller, const json& body, uint64_t now_s) {
    const std::string& account = caller.token->account_id;
    const auto code = util::string_member(body, "code");
    const auto preview = util::string_member(body, "preview");
    const auto viewer = assist_hex_member(body, "viewer_key");
    const auto proof = util::b64_member(body, "proof");
    if (!code || !preview || !viewer || !proof) return assist_bad_request();
    const auto row = store_.assistance(caller.param);
    if (row.failed) return assist_internal();
    json r = row.value ? json::parse(*row.value, nullptr, false) : json();
    // The id in the path finds the record, but the code has to match too. An unknown id and a
    // wrong code get the same answer.
    if (!r.is_object() || !assist_same_secret(r["code"].get<std::string>(), *code)) return problem_reply(404, "invalid-code");
    const std::string state = assist_state_of(r, now_s);
    if (state == "expired") return assist_expired();
    const auto session = helper_session_of(caller);
    if (!session) return assist_internal();
    const std::string preview_hash = as::hex(as::sha256(*preview));
    const std::string viewer_hex = as::hex(*viewer);
    // The claim must come from the same viewer key, account, session and device key that
    // inspected. The preview stays in the list afterwards, which is what lets the same helper
    // repeat a claim.
    const bool previewed = std::any_of(r["previews"].begin(), r["previews"].end(), [&](const json& p) {
        return assist_same_secret(p["hash"].get<std::string>(), preview_hash) && p["viewer_key"] == viewer_hex &&
               p["account"] == account && p["session"] == *session && p["thumbprint"] == caller.thumbprint;
    });
    if (!previewed) return problem_reply(403, "invalid-proof");
    const int64_t expires_at = assist_number(r, "expires_at");
    // Both secrets go in as hashes, next to the receiver's nonce and host key, so the signature
    // holds for this one assistance only.
    const auto message = as::helper_message({config_.public_base, r["id"].get<std::string>(), assist_key_of(r, "authority_nonce"),
                                             as::sha256(*code), as::sha256(*preview), *viewer, account, *session,
                                             caller.thumbprint, assist_key_of(r, "host_key"),
                                             static_cast<uint64_t>(expires_at)});
    if (as::verify(*viewer, message, *proof)) return problem_reply(403, "invalid-proof");
    // A repeat by the same helper falls through to the reply with the existing claim_id; any other
    // helper is refused. The proof was checked above in both cases.
    if (r.contains("claim")) {
        const json& c = r["claim"];
        const bool same = c["helper_account"] == account && c["helper_session"] == *session &&
                          c["helper_jkt"] == caller.thumbprint && c["viewer_key"] == viewer_hex;
        if (!same) return problem_reply(409, "assistance-claimed");
    } else {
        // A record without a claim that is neither pending nor expired was ended, and its code is
        // treated as unknown.
        if (state != "pending") return problem_reply(404, "invalid-code");
        const auto holder = store_.account_by_id(account);
        if (!holder) return problem_reply(401, "unauthorized");
        // If the creation time cannot be read the account counts as new, with an age of 0 days,
        // and not as old.
        const int64_t created = store_.account_created(account).value_or(static_cast<int64_t>(now_s));
        // The account's age is given in whole days: 200000 seconds divided by 86400 gives 2. A
        // creation time ahead of the clock is raised to 0. The email and device name are copied
        // now, so the receiver keeps seeing them as they were when the claim was made.
        r["claim"] = {{"claim_id", util::random_uuid()},
                      {"helper_account", account},
                      {"helper_session", *session},
                      {"helper_jkt", caller.thumbprint},
                      {"helper_email", holder->email},
                      {"viewer_key", viewer_hex},
                      {"helper_account_age_days", std::max<int64_t>(0, static_cast<int64_t>(now_s) - created) / 86400},
                      {"helper_device_name", device_name(account, caller).substr(0, as::kMaxDeviceNameBytes)}};
        r["state"] = "claimed";
        if (!keep_assistance(r, now_s)) return assist_internal();
    }
    // Only here does the helper receive the discovery secret; inspecting alone does not reveal it.
    return json_reply({{"id", r["id"]},
                       {"claim_id", r["claim"]["claim_id"]},
                       {"host_key", r["host_key"]},
                       {"pair", {{"secret", r["discovery_secret"]}, {"host_key", r["host_key"]}}},
                       {"expires_at", r["expires_at"]}});
}

HttpReply Service::assistance_helper_ready(const Caller& caller, const json&, uint64_t) {
    const auto claim_id = assist_query_member(caller.query, "claim_id");
    const auto row = store_.assistance(caller.param);
    if (row.failed) return assist_internal();
    json r = row.value ? json::parse(*row.value, nullptr, false) : json();
    const auto session = helper_session_of(caller);
    if (!session) return assist_internal();
    // A missing claim_id, an unknown record and one without a claim are answered just like
    // somebody else's claim below.
    if (!claim_id || !r.is_object() || !r.contains("claim")) return assist_not_found();
    const json& c = r["claim"];
    // All four have to match, so a helper that signed in again since claiming has a new session
    // and no longer finds its claim.
    if (c["claim_id"] != *claim_id || c["helper_account"] != caller.token->account_id ||
        c["helper_session"] != *session || c["helper_jkt"] != caller.thumbprint)
        return assist_not_found();
    return json_reply(assist_ready_of(r));
}

}  // namespace acctsvc
