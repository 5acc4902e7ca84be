// Remote-help commands: one receiver per process, made without any sign-in, and the helper's
// steps over the signed-in client. Secrets (the pair secret, the preview, the report capability)
// are never printed: the pair is shown only as the SHA-256 of its secret.
#include <sodium.h>

#include <mutex>

#include "account/assistance_receiver.h"
#include "command_args.h"
#include "engine/assistance/disk_sign.h"
#include "zn/zn.h"

namespace device_tool {
namespace {

namespace as = account::assistance;
using account::Failure;
using nlohmann::json;

constexpr const char* kVersion = "0.1.0";

// What one command leaves for the next, all of it guarded by mutex. The receiving side uses
// receiver, facts and draft; the helping side uses preview, viewer_folder and claim. The two sides
// do not read each other's fields, so one process can play either or both.
struct AssistState {
    std::mutex mutex;
    std::shared_ptr<as::Receiver> receiver;
    // The claim from the latest poll that saw one; a later poll without a claim leaves it in
    // place.
    std::optional<as::ClaimFacts> facts;
    std::optional<as::ReportRequest> draft;
    std::optional<as::HelperPreview> preview;
    // The identity folder whose public key was given for preview. It is stored together with
    // preview, so that the claim is signed from the same folder.
    std::string viewer_folder;
    std::optional<as::HelperClaim> claim;
};

AssistState& state() {
    static AssistState held;
    return held;
}

json fail(const Failure& failure) {
    return account::reply::fail(failure);
}

json fail(const char* code) {
    return fail(Failure(code));
}

// The identity's public key; "native-proof" when the engine cannot load or make it.
account::Result<as::Key32, Failure> identity_key(const std::string& folder) {
    as::Key32 key{};
    // The engine call reports success as 0; an empty folder is refused before it gets that far.
    if (folder.empty() || zn_identity_public(folder.c_str(), key.data()) != 0) return Failure("native-proof");
    return key;
}

as::Signer signer_for(std::string folder) {
    // The closure owns its copy of the folder, so it stays valid after the command's arguments are
    // gone, however long the signer is kept.
    return [folder = std::move(folder)](std::span<const uint8_t> message) {
        return engine::assistance::disk_sign(folder.c_str(), message);
    };
}

// The first success in preparing makes the process's receiver; later calls reuse it and only call
// create() again. They must still pass a valid identity, but identity, name and platform no longer
// change anything then.
json assist_create(Context& context, json& args) {
    const auto identity = text_arg(args, "identity");
    // The default stands in only for an absent key; a key that is given but yields no text is a
    // bad request.
    const auto name = args.contains("name") ? text_arg(args, "name") : std::optional<std::string>("test-host");
    const auto platform = args.contains("platform") ? text_arg(args, "platform") : std::optional<std::string>("linux");
    if (!identity || !name || !platform) return fail(bad_request());
    AssistState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.receiver) {
        auto host_key = identity_key(*identity);
        if (!host_key) return fail(host_key.error());
        as::Receiver::Setup setup{context.api, kVersion, {}, host_key.value(), *name, *platform};
        // The nonce must be filled before prepare reads the setup; until then it is only
        // value-initialized.
        randombytes_buf(setup.authority_nonce.data(), setup.authority_nonce.size());
        auto made = as::Receiver::prepare(setup, signer_for(*identity));
        if (!made) return fail(made.error());
        // Kept before create() runs, so when that fails the next call tries again on the same
        // receiver instead of preparing another. A failed prepare keeps nothing.
        s.receiver = made.value();
    }
    auto created = s.receiver->create();
    if (!created) return fail(created.error());
    // pair_hash has the same form as the one assist_claim prints from the helper's pair_secret, so
    // the two ends can be compared without showing the secret.
    return account::reply::success({{"id", created.value().id},
                                    {"code", created.value().code},
                                    {"expires_at", created.value().expires_at},
                                    {"pair_hash", as::hex(as::sha256(s.receiver->discovery_secret()))}});
}

json facts_json(const as::ClaimFacts& f) {
    json out = {{"claim_id", f.claim_id},           {"helper_account", f.helper_account},
                {"helper_session", f.helper_session}, {"helper_email", f.helper_email},
                {"helper_device_name", f.helper_device_name}, {"viewer_key", as::hex(f.viewer_key)}};
    // Left out, not null, when the age is not known.
    if (f.helper_account_age_days) out["helper_account_age_days"] = *f.helper_account_age_days;
    return out;
}

json assist_poll(Context&, json&) {
    AssistState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.receiver) return fail(account::failure::kNotFound);
    auto status = s.receiver->poll();
    if (!status) return fail(status.error());
    const as::Status& got = status.value();
    json out = {{"state", got.state}, {"pair_hash", as::hex(as::sha256(s.receiver->discovery_secret()))}};
    // This is where the facts come from that ready, approve and report need, so a poll that saw a
    // claim has to come before them.
    if (got.claim) {
        s.facts = got.claim;
        out["claim"] = facts_json(*got.claim);
    }
    if (got.report_until) out["report_until"] = *got.report_until;
    if (got.approved_at) out["approved_at"] = *got.approved_at;
    if (got.ended_at) out["ended_at"] = *got.ended_at;
    return account::reply::success(out);
}

// The receiver and the claim its last poll saw; "not-found" without them.
template <typename Step>
json with_claim(Step step) {
    AssistState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.receiver || !s.facts) return fail(account::failure::kNotFound);
    // The step runs with the mutex held, so it must not take it again, and other commands that use
    // the state wait until it returns.
    return step(s);
}

json assist_ready(Context&, json&) {
    return with_claim([](AssistState& s) { return done(s.receiver->ready(*s.facts)); });
}

// Needs only a receiver, not a claim, so it works from assist_create on.
json assist_heartbeat(Context&, json&) {
    AssistState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.receiver) return fail(account::failure::kNotFound);
    return done(s.receiver->heartbeat());
}

json assist_approve(Context&, json&) {
    return with_claim([](AssistState& s) {
        // The approval comes first and its answer is then checked here, against the receiver's
        // origin, the polled facts, the expiry of the created code, the network keys and the
        // present time. An error from a later step therefore does not mean that approve was not
        // called.
        auto admission = s.receiver->approve(*s.facts);
        if (!admission) return fail(admission.error());
        auto keys = s.receiver->network_keys();
        if (!keys) return fail(keys.error());
        // Asked after the two calls above, so an end that came during them is noticed; it is
        // reported as expired.
        if (s.receiver->ended()) return fail(account::failure::kExpired);
        auto created = s.receiver->created();
        auto now = as::now(base::SystemClock::instance());
        if (!created || !now) return fail(as::bad());
        auto verified = as::verify_admission(admission.value(), s.receiver->origin(), *s.facts,
                                             static_cast<uint64_t>(created.value().expires_at), keys.value(),
                                             now.value());
        if (!verified) return fail(verified.error());
        return account::reply::success({{"approved_at", verified.value().approved_at},
                                        {"key_id", as::hex(verified.value().key_id)}});
    });
}

json assist_report(Context&, json& args) {
    // A missing or null "claimed" becomes the empty text, while one given as another type is a bad
    // request; "details" has no default.
    const auto claimed = args.contains("claimed") && !args["claimed"].is_null() ? text_arg(args, "claimed")
                                                                                 : std::optional<std::string>("");
    const auto details = text_arg(args, "details");
    if (!claimed || !details) return fail(bad_request());
    return with_claim([&](AssistState& s) {
        // The first prepared report is the one sent, again and again.
        if (!s.draft) {
            // Only the call that prepares the draft uses its claimed and details; later calls must
            // still give a valid details, but the stored texts are sent. A failed prepare stores
            // nothing, so the next call prepares with its own texts, while a failed send keeps the
            // draft for the retry.
            auto draft = s.receiver->prepare_report(*s.facts, *claimed, *details);
            if (!draft) return fail(draft.error());
            s.draft = std::move(draft).value();
        }
        auto ack = s.receiver->report(*s.draft);
        if (!ack) return fail(ack.error());
        return account::reply::success({{"report_id", ack.value().report_id},
                                        {"claim_id", ack.value().claim_id},
                                        {"stored_at", ack.value().stored_at}});
    });
}

// The receiver stays in the state after its end, so later polls still ask the same one.
json assist_end(Context&, json&) {
    AssistState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.receiver) return fail(account::failure::kNotFound);
    return done(s.receiver->end());
}

// Takes no lock and needs no receiver: it uses only the context's api.
json assist_capabilities(Context& context, json&) {
    auto offer = as::capabilities(context.api, account::api::user_agent(kVersion));
    if (!offer) return fail(offer.error());
    return account::reply::success(json(offer.value().to_json()));
}

// Helper commands over the signed-in client.
using ClientResult = account::Result<std::shared_ptr<account::Client>, std::string>;

json assist_inspect(account::Client& client, json& args) {
    const auto code = text_arg(args, "code");
    const auto identity = text_arg(args, "identity");
    if (!code || !identity) return fail(bad_request());
    auto viewer = identity_key(*identity);
    if (!viewer) return fail(viewer.error());
    auto preview = client.assistance_inspect(*code, viewer.value());
    if (!preview) return fail(preview.error());
    // Locked only now, so the key lookup and the inspect call above do not hold up other commands.
    // A failed inspect returns earlier and leaves the former preview and claim as they were.
    AssistState& s = state();
    std::lock_guard lock(s.mutex);
    // w refers into preview, so out has to be filled before preview is moved into the state below.
    const as::PreviewWire& w = preview.value().wire;
    json out = {{"id", w.id},
                {"name", w.name},
                {"platform", w.platform},
                {"helper_account", w.helper_account},
                {"expires_at", w.expires_at}};
    s.preview = std::move(preview).value();
    s.viewer_folder = *identity;
    // A claim held from before belongs to the former preview; without the reset the helper's later
    // steps would go on with it.
    s.claim.reset();
    return account::reply::success(out);
}

json assist_claim(account::Client& client, json&) {
    AssistState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.preview) return fail(account::failure::kNotFound);
    // The preview's own viewer_key goes with a signer on the folder that key was read from, so key
    // and signature belong to one identity. The lock is held throughout, so no inspect can swap
    // the preview meanwhile.
    auto claim = client.assistance_claim(*s.preview, s.preview->viewer_key, signer_for(s.viewer_folder));
    if (!claim) return fail(claim.error());
    s.claim = claim.value();
    return account::reply::success(
        {{"claim_id", claim.value().claim_id}, {"pair_hash", as::hex(as::sha256(claim.value().pair_secret))}});
}

template <typename Step>
json with_helper_claim(Step step) {
    // Unlike with_claim, this copies the claim and lets go of the mutex before the step, so a long
    // wait does not block the other commands. A new inspect may reset the stored claim meanwhile;
    // the running step keeps its copy.
    AssistState& s = state();
    std::optional<as::HelperClaim> claim;
    {
        std::lock_guard lock(s.mutex);
        claim = s.claim;
    }
    if (!claim) return fail(account::failure::kNotFound);
    return step(*claim);
}

json assist_helper_ready(account::Client& client, json&) {
    return with_helper_claim([&](const as::HelperClaim& claim) {
        // Asks once and answers with the value, where assist_wait_ready reports only whether its
        // wait succeeded.
        auto ready = client.assistance_ready(claim);
        if (!ready) return fail(ready.error());
        return account::reply::success({{"ready", ready.value()}});
    });
}

json assist_wait_ready(account::Client& client, json&) {
    return with_helper_claim([&](const as::HelperClaim& claim) { return done(client.assistance_wait_ready(claim)); });
}

json assist_with_claim(account::Client& client, json&) {
    return with_helper_claim([&](const as::HelperClaim& claim) { return done(client.with_assistance_claim(claim)); });
}

}  // namespace

// The reply of an assist command, or none for another name so that the caller can try elsewhere.
// Receiving commands are looked up first and never touch client, so they work even when it holds
// an error.
std::optional<json> run_assist_command(Context& context, const ClientResult& client, const std::string& cmd,
                                       json& args) {
    using Receiving = json (*)(Context&, json&);
    using Helping = json (*)(account::Client&, json&);
    static const std::map<std::string, Receiving, std::less<>> receiving = {
        {"assist_create", assist_create},       {"assist_poll", assist_poll},
        {"assist_ready", assist_ready},         {"assist_heartbeat", assist_heartbeat},
        {"assist_approve", assist_approve},     {"assist_report", assist_report},
        {"assist_end", assist_end},             {"assist_capabilities", assist_capabilities},
    };
    static const std::map<std::string, Helping, std::less<>> helping = {
        {"assist_inspect", assist_inspect},         {"assist_claim", assist_claim},
        {"assist_helper_ready", assist_helper_ready}, {"assist_wait_ready", assist_wait_ready},
        {"assist_with_claim", assist_with_claim},
    };
    if (const auto found = receiving.find(cmd); found != receiving.end()) return found->second(context, args);
    if (const auto found = helping.find(cmd); found != helping.end()) {
        // The sign-in's error becomes the reply only for a helping command; past this check the
        // client can be dereferenced.
        if (!client) return fail(Failure(client.error()));
        return found->second(*client.value(), args);
    }
    return std::nullopt;
}

}  // namespace device_tool
