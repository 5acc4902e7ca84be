// QR sign-in routes: a new device starts a request and polls, finishes or withdraws it with its
// own key only; a signed-in device of an account inspects it with the scan token and confirms it,
// naming the new device's keys in the book proof it relays.
#include <sodium.h>

#include "account/b64_field.h"
#include "account/qr_book.h"
#include "service.h"
#include "service_util.h"

namespace acctsvc {
namespace {

using account::qr_book::Proof;
using nlohmann::json;

// Seconds, counted from qr_start. No later step moves the expiry, so scanning, confirming and
// finishing must all fit in it: a request started at 1000 has expired when the clock reads 1060,
// since the checks use <=.
constexpr int64_t kLifetimeS = 60;

// Equal sizes come first because sodium_memcmp reads a.size() bytes from both strings. The
// comparison then takes the same time wherever they differ.
bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

HttpReply not_found() {
    return problem_reply(404, "not-found");
}

HttpReply expired() {
    return problem_reply(410, "expired");
}

// A request goes from pending to inspected, approved and finished, and can be cancelled at any
// point before finished. Only the first two states still allow an inspection.
bool open_state(const json& r) {
    const std::string state = r["state"];
    return state == "pending" || state == "inspected";
}

}  // namespace

HttpReply Service::qr_capabilities() {
    return json_reply({{"login_v1", true}, {"book_binding_v1", true}, {"ttl_seconds", kLifetimeS}});
}

// A failed read, a missing row and text that does not parse all give none. The false argument
// makes json::parse return a discarded value instead of throwing.
std::optional<json> Service::qr_request(const std::string& challenge) {
    const auto row = store_.qr(challenge);
    if (row.failed || !row.value) return std::nullopt;
    auto record = json::parse(*row.value, nullptr, false);
    if (record.is_discarded()) return std::nullopt;
    return record;
}

// Writes the whole record back under the expiry it already carries, so a change of state does not
// prolong the request.
bool Service::keep_qr(const std::string& challenge, const json& record, uint64_t now_s) {
    return store_.put_qr(challenge, record.dump(), record["expires"].get<int64_t>(),
                         static_cast<int64_t>(now_s));
}

// The request as its starter (the key that made it) sees it; none for any other key.
std::optional<json> Service::own_qr(const Caller& caller) {
    auto record = qr_request(caller.param);
    // A caller with another key gets the same none as for an unknown challenge, and so cannot tell
    // that the request exists.
    if (!record || !same_secret((*record)["thumbprint"].get<std::string>(), caller.thumbprint))
        return std::nullopt;
    return record;
}

// Creates the record that the other QR routes work on, bound to the caller's key. The generation
// is the new device's own value of 24 to 128 bytes: qr_inspect passes it on, a book proof must
// name it, and qr_finish asks for it again.
HttpReply Service::qr_start(const Caller& caller, const json& body, uint64_t now_s) {
    const auto device = device_of(body);
    const auto generation = util::string_member(body, "generation");
    if (!device || !generation || generation->size() < 24 || generation->size() > 128)
        return problem_reply(400, "bad-request");
    const std::string challenge = util::random_uuid();
    const int64_t expires = static_cast<int64_t>(now_s) + kLifetimeS;
    // The expiry is kept twice: "expires" as a number for the clock checks, "expires_at" as the
    // text that clients see and that a book proof must repeat exactly.
    const json record = {{"thumbprint", caller.thumbprint},
                         {"name", device->name},
                         {"platform", device->platform},
                         {"wrap_key", account::api::b64(device->wrap_key)},
                         {"generation", *generation},
                         {"scan_token", util::random_token()},
                         {"expires", expires},
                         {"expires_at", util::utc_text(expires)},
                         {"state", "pending"}};
    if (!keep_qr(challenge, record, now_s)) return problem_reply(500, "internal");
    return json_reply({{"challenge", challenge},
                       {"scan_token", record["scan_token"]},
                       {"expires_at", record["expires_at"]}});
}

HttpReply Service::qr_status(const Caller& caller, const json&, uint64_t now_s) {
    const auto record = own_qr(caller);
    if (!record) return not_found();
    std::string state = (*record)["state"];
    // The starter is not told that someone has scanned the code; to it the request is still
    // pending.
    if (state == "inspected") state = "pending";
    // Expiry is worked out for this answer and not written to the record. Finished and cancelled
    // requests keep their state after the time has run out.
    if ((state == "pending" || state == "approved") &&
        (*record)["expires"].get<int64_t>() <= static_cast<int64_t>(now_s))
        state = "expired";
    return json_reply({{"state", state}, {"expires_at", (*record)["expires_at"]}});
}

HttpReply Service::qr_cancel(const Caller& caller, const json&, uint64_t now_s) {
    auto record = own_qr(caller);
    if (!record) return not_found();
    // A finished sign-in cannot be undone here. The call still succeeds, so a late or repeated
    // cancel does no harm.
    if ((*record)["state"] != "finished") {
        (*record)["state"] = "cancelled";
        if (!keep_qr(caller.param, *record, now_s)) return problem_reply(500, "internal");
    }
    return empty_reply();
}

// Shows the signed-in device whom it is about to let in, and binds the request to that device. The
// fields written here (account, approver, session, preview, scope) are the ones qr_confirm and the
// proof check compare against.
HttpReply Service::qr_inspect(const Caller& caller, const json& body, uint64_t now_s) {
    auto record = qr_request(caller.param);
    const auto scan = util::string_member(body, "scan_token");
    const auto scope = util::string_member(body, "scope");
    if (!scan || !scope || (*scope != "account-v1" && *scope != account::qr_book::kScope))
        return problem_reply(400, "bad-request");
    if (!record || !same_secret((*record)["scan_token"].get<std::string>(), *scan))
        return not_found();
    // Requests already approved, finished or cancelled also end here with 410.
    if (!open_state(*record) || (*record)["expires"].get<int64_t>() <= static_cast<int64_t>(now_s))
        return expired();
    const std::string& account = caller.token->account_id;
    // The first account to inspect keeps the request. Within it a second inspection is allowed and
    // writes a new approver and preview, so a confirmation carrying the earlier preview no longer
    // matches.
    if ((*record)["state"] == "inspected" && (*record)["account"] != account)
        return problem_reply(409, "conflict");
    const auto self = approver_device(caller, now_s);
    const auto acct = store_.account_by_id(account);
    if (!self || !acct) return problem_reply(500, "internal");
    // Only the book scope needs a copy, since a device without the book key cannot wrap it for
    // another. The plain account scope works from a pending device too.
    if (*scope == account::qr_book::kScope && !self->holds_copy)
        return problem_reply(403, "device-pending");
    (*record)["state"] = "inspected";
    (*record)["account"] = account;
    (*record)["approver_thumbprint"] = caller.thumbprint;
    (*record)["approver_device"] = self->id;
    (*record)["approver_session"] = util::random_hex(16);
    (*record)["preview"] = util::random_token();
    (*record)["scope"] = *scope;
    if (!keep_qr(caller.param, *record, now_s)) return problem_reply(500, "internal");
    const json& r = *record;
    return json_reply({{"preview", r["preview"]},
                       {"target_name", r["name"]},
                       {"target_platform", r["platform"]},
                       {"account_id", account},
                       {"account_email", acct->email},
                       {"expires_at", r["expires_at"]},
                       {"scope", *scope},
                       {"generation", r["generation"]},
                       {"target_wrap_key", r["wrap_key"]},
                       {"target_jkt", r["thumbprint"]},
                       {"approver_session", r["approver_session"]},
                       {"approver_device", r["approver_device"]},
                       {"approver_jkt", caller.thumbprint},
                       {"scan_hash", account::qr_book::hash(r["scan_token"].get<std::string>())}});
}

// Finds the caller's own row by key thumbprint. None means either that the list could not be read
// or that the account has no such device.
std::optional<DeviceRow> Service::approver_device(const Caller& caller, uint64_t now_s) {
    const auto rows = store_.devices_of(caller.token->account_id, static_cast<int64_t>(now_s));
    if (!rows) return std::nullopt;
    for (const DeviceRow& row : *rows) {
        if (row.thumbprint == caller.thumbprint) return row;
    }
    return std::nullopt;
}

// Approves a request for the very device that inspected it last, which proves this with the scan
// token and the preview. Nothing is given to the new device yet; that happens in qr_finish.
HttpReply Service::qr_confirm(const Caller& caller, const json& body, uint64_t now_s) {
    auto record = qr_request(caller.param);
    const auto scan = util::string_member(body, "scan_token");
    const auto preview = util::string_member(body, "preview");
    const auto book = body.find("book");
    if (!scan || !preview || book == body.end()) return problem_reply(400, "bad-request");
    // The state must be tested first: qr_inspect sets account and preview, and reading a missing
    // member as a string would throw. Every mismatch gets the same 404.
    if (!record || (*record)["state"] != "inspected" ||
        (*record)["account"] != caller.token->account_id ||
        (*record)["approver_thumbprint"] != caller.thumbprint ||
        !same_secret((*record)["scan_token"].get<std::string>(), *scan) ||
        !same_secret((*record)["preview"].get<std::string>(), *preview)) {
        return not_found();
    }
    if ((*record)["expires"].get<int64_t>() <= static_cast<int64_t>(now_s)) return expired();
    const bool book_scope = (*record)["scope"] == account::qr_book::kScope;
    // The book member must be present in either case: a proof for the book scope, an explicit null
    // for the account scope. With the book scope and null the test reads true != false, so the
    // request is refused.
    if (book_scope != !book->is_null()) return problem_reply(400, "bad-request");
    if (book_scope) {
        const auto proof = Proof::from_json(*book);
        if (!proof || !proof_names_request(*proof, *record))
            return problem_reply(400, "bad-request");
        // Looked up afresh, because the device may have been removed or lost its copy since the
        // inspection.
        const auto self = approver_device(caller, now_s);
        if (!self || !self->holds_copy) return problem_reply(403, "device-pending");
        (*record)["proof"] = proof->to_json();
    }
    (*record)["state"] = "approved";
    if (!keep_qr(caller.param, *record, now_s)) return problem_reply(500, "internal");
    return empty_reply();
}

// The proof must name this approver and the new device's registered keys; its MAC is for the
// new device to check.
bool Service::proof_names_request(const Proof& proof, const json& r) {
    // The stored key is text while the proof holds bytes, so it is decoded first. In the chain
    // below, wrap is tested before it is dereferenced; keep that order.
    const auto wrap = account::api::read_b64(r["wrap_key"]);
    return proof.scope == account::qr_book::kScope && proof.account_id == r["account"] &&
           proof.approver_jkt == r["approver_thumbprint"] &&
           proof.approver_device == r["approver_device"] &&
           proof.approver_session == r["approver_session"] && wrap &&
           proof.target_wrap_key == *wrap && proof.target_jkt == r["thumbprint"] &&
           proof.generation == r["generation"] && proof.expires_at == r["expires_at"] &&
           proof.scan_hash == account::qr_book::hash(r["scan_token"].get<std::string>()) &&
           proof.preview_hash == account::qr_book::hash(r["preview"].get<std::string>()) &&
           proof.wrapped_key.size() == 104 && proof.book_version >= 0;
}

// Turns an approved request into a sign-in: the device is stored, then its copy of the book key if
// there is a proof, then tokens are issued. It needs both the starter's key and the generation
// given at the start.
HttpReply Service::qr_finish(const Caller& caller, const json& body, uint64_t now_s) {
    auto record = own_qr(caller);
    const auto generation = util::string_member(body, "generation");
    if (!generation) return problem_reply(400, "bad-request");
    if (!record || !same_secret((*record)["generation"].get<std::string>(), *generation))
        return not_found();
    const std::string state = (*record)["state"];
    // 409 means not approved yet, so the device may ask again; the 410 below is final.
    if (state == "pending" || state == "inspected") return problem_reply(409, "conflict");
    if (state != "approved" || (*record)["expires"].get<int64_t>() <= static_cast<int64_t>(now_s))
        return expired();
    const std::string account = (*record)["account"];
    const auto wrap = account::api::read_b64((*record)["wrap_key"]);
    if (!wrap) return problem_reply(500, "internal");
    (*record)["state"] = "finished";
    // The finished state is saved before the device is stored, so a repeated call finds no
    // approved request and gets 410. If this save fails, the device is not stored.
    if (!keep_qr(caller.param, *record, now_s) ||
        !store_.put_device(account, caller.thumbprint,
                           {(*record)["name"], (*record)["platform"], *wrap})) {
        return problem_reply(500, "internal");
    }
    // Present only when the book scope was confirmed. The new device then holds a copy at once and
    // needs no separate approval.
    if (record->contains("proof")) {
        const auto proof = Proof::from_json((*record)["proof"]);
        if (!proof || !store_.put_book_copy(account, caller.thumbprint, proof->wrapped_key))
            return problem_reply(500, "internal");
    }
    HttpReply tokens = issue_tokens(account, caller.thumbprint, now_s);
    signed_in(account, caller, (*record)["name"].get<std::string>(), now_s);
    // Without a proof, or when issuing failed, the reply goes out unchanged. Otherwise the proof
    // is added to the token body for the new device to check.
    if (tokens.status != 200 || !record->contains("proof")) return tokens;
    auto reply = json::parse(tokens.body);
    reply["qr_book"] = (*record)["proof"];
    return json_reply(reply);
}

}  // namespace acctsvc
