// The helper's side of remote help on the signed-in client: inspect a code, claim it, wait until
// the receiver is ready, and run the viewer's step under the claim. Every step is bound to the
// identity generation of the inspect; a sign-out or switch in between answers the guard's failure.
#include <sodium.h>

#include <thread>

#include "account/b64_field.h"
#include "account/client.h"

namespace account {

namespace as = assistance;

namespace {

using nlohmann::ordered_json;

constexpr uint64_t kReadyEveryUs = 1'000'000;

// Parses a reply and zeroes its text whether or not the record was accepted, so the caller's body
// is blank afterwards. A reply that cannot be read is reported as a network failure.
template <typename T>
Result<T, Failure> read_body(std::string& body) {
    auto record = T::read(body);
    sodium_memzero(body.data(), body.size());
    if (!record) return Failure(failure::kNetwork);
    return std::move(record).value();
}

// now < expires_at on the wall clock and the monotonic clock before the deadline.
bool in_time(const base::Clock& clock, uint64_t expires_at, uint64_t deadline_us) {
    auto current = as::now(clock);
    return current && current.value() < expires_at && clock.now_us() < deadline_us;
}

}  // namespace

// The generation is fixed first, and the token, the account and the reply are all tied to it. The
// preview carries it on, so assistance_claim works under the same sign-in or fails.
Result<as::HelperPreview, Failure> Client::assistance_inspect(std::string_view code, const as::Key32& viewer_key) {
    if (!as::valid_code(code)) return Failure(failure::kInvalidCode);
    auto generation = identity_epoch();
    if (!generation) return generation.error();
    auto token = token_at(generation.value());
    if (!token) return token.error();
    std::string account;
    {
        // The guard stays in scope while the account is copied, and the reply is later compared
        // with that copy.
        auto guard = book_generation_guard(generation.value());
        if (!guard) return guard.error();
        auto held = account_id();
        if (!held) return held.error();
        account = std::move(held).value();
    }
    const ordered_json body = {{"code", std::string(code)}, {"viewer_key", as::hex(viewer_key)}};
    auto sent = api_.send("POST", "/v1/assistance/inspect", token.value(), &body);
    // Checked before the send result, so a sign-out during the request is reported as such even
    // when the request failed too.
    auto guard = book_generation_guard(generation.value());
    if (!guard) return guard.error();
    if (!sent) return sent.error();
    auto read = read_body<as::PreviewWire>(sent.value().body);
    if (!read) return read.error();
    as::PreviewWire& wire = read.value();
    auto current = as::now(clock_);
    if (!current) return current.error();
    const size_t preview_bytes = wire.preview.text().size();
    // The reply has to name this account and this device's key thumbprint, so a preview meant for
    // another helper is refused. An empty preview text fails the size test, and an expiry more
    // than kMaxAheadS past the current time is refused as well.
    if (!as::uuid(wire.id) || !as::uuid(wire.helper_session) || wire.helper_account != account ||
        wire.helper_jkt != api_.keys().thumbprint() || preview_bytes < 1 || preview_bytes > as::kMaxPreviewBytes ||
        !as::valid_name_platform(wire.name, wire.platform) || !as::before(current.value(), wire.expires_at) ||
        static_cast<uint64_t>(wire.expires_at) > current.value() + as::kMaxAheadS ||
        !as::unhex32(wire.authority_nonce) || !as::unhex32(wire.host_key))
        return as::bad();
    // A monotonic deadline is kept beside the wall-clock expiry. in_time wants both, so setting
    // the wall clock back later does not prolong the preview.
    auto deadline = as::deadline(clock_, wire.expires_at);
    if (!deadline) return deadline.error();
    auto origin = as::origin(api_.base());
    if (!origin) return origin.error();
    as::HelperPreview preview;
    // wire refers into read, so the checks and the deadline above have to come before this move.
    preview.wire = std::move(wire);
    preview.code = std::string(code);
    preview.origin = std::move(origin).value();
    preview.deadline_us = deadline.value();
    preview.viewer_key = viewer_key;
    preview.generation = generation.value();
    return preview;
}

// Has the caller sign a message about the preview, checks that proof here, sends the claim and
// turns the matching reply into a HelperClaim. The generation and the time limits are tested again
// around the slow steps, because either may have changed meanwhile.
Result<as::HelperClaim, Failure> Client::assistance_claim(const as::HelperPreview& preview,
                                                          const as::Key32& viewer_key, const as::Signer& sign) {
    const as::PreviewWire& wire = preview.wire;
    // The service origin and the viewer key must still be those of the inspect, as both go into
    // the signed message.
    auto origin = as::origin(api_.base());
    if (!origin || origin.value() != preview.origin || preview.viewer_key != viewer_key) return as::bad();
    // A negative expiry becomes 0, which in_time refuses. Cast directly, -5 would turn into a huge
    // unsigned time that seems far away.
    const uint64_t expires_at = static_cast<uint64_t>(std::max<int64_t>(wire.expires_at, 0));
    if (!in_time(clock_, expires_at, preview.deadline_us)) return Failure(failure::kExpired);
    auto token = token_at(preview.generation);
    if (!token) return token.error();
    {
        auto guard = book_generation_guard(preview.generation);
        if (!guard) return guard.error();
        auto held = account_id();
        if (!held || held.value() != wire.helper_account) return as::bad();
    }
    const auto message = as::helper_message(origin.value(), preview, viewer_key, as::sha256(preview.code),
                                            as::sha256(wire.preview.text()));
    auto proof = sign(message);
    if (!proof) return Failure("native-proof");
    // The proof is verified against the viewer key before it is sent, so a wrong signature ends
    // here without a claim request.
    if (auto refused = as::verify(viewer_key, message, proof.value())) return *refused;
    {
        // The signer is the caller's function and may take a while, so the sign-in and the expiry
        // are checked once more right before the request.
        auto guard = book_generation_guard(preview.generation);
        if (!guard) return guard.error();
        if (!in_time(clock_, expires_at, preview.deadline_us)) return Failure(failure::kExpired);
    }
    ordered_json body;
    body["code"] = preview.code;
    body["preview"] = wire.preview.text();
    body["viewer_key"] = as::hex(viewer_key);
    body["proof"] = api::b64(proof.value());
    auto sent = api_.send("POST", "/v1/assistance/" + wire.id + "/claim", token.value(), &body);
    // get_ref reaches the string inside the JSON body, not a copy, so the wipe hits the text that
    // was sent. It comes before the returns below so that each of them leaves it zeroed.
    auto& sent_preview = body["preview"].get_ref<std::string&>();
    sodium_memzero(sent_preview.data(), sent_preview.size());
    auto guard = book_generation_guard(preview.generation);
    if (!guard) return guard.error();
    if (!sent) return sent.error();
    auto read = read_body<as::LocatedWire>(sent.value().body);
    if (!read) return read.error();
    const as::LocatedWire& located = read.value();
    // The reply must repeat the id, host key and expiry of the preview that was signed, and both
    // of its host key fields must agree. Time is tested again because the request may have
    // outlived the claim.
    if (located.id != wire.id || !as::uuid(located.claim_id) || located.host_key != wire.host_key ||
        located.pair.host_key != located.host_key || located.expires_at != wire.expires_at ||
        !in_time(clock_, expires_at, preview.deadline_us))
        return as::bad();
    auto host = as::unhex32(located.host_key);
    auto secret = as::unhex32(located.pair.secret.text());
    if (!host || !secret) return as::bad();
    as::HelperClaim claim;
    claim.id = located.id;
    claim.claim_id = located.claim_id;
    claim.account = wire.helper_account;
    claim.origin = origin.value();
    claim.deadline_us = preview.deadline_us;
    claim.host_key = host.value();
    claim.viewer_key = viewer_key;
    claim.pair_secret = secret.value();
    claim.expires_at = expires_at;
    claim.generation = preview.generation;
    // The claim has its own copy of the secret by now, so the temporary array can be zeroed.
    auto& unhexed = secret.value();
    sodium_memzero(unhexed.data(), unhexed.size());
    return claim;
}

Result<bool, Failure> Client::assistance_ready(const as::HelperClaim& claim, std::optional<uint64_t> limit_us) {
    // Tested apart from with_assistance_claim, which would report the same expiry as unauthorized.
    if (!in_time(clock_, claim.expires_at, claim.deadline_us)) return Failure(failure::kExpired);
    if (auto refused = with_assistance_claim(claim)) return *refused;
    auto token = token_at(claim.generation);
    if (!token) return token.error();
    std::optional<uint64_t> limit_ms;
    // Microseconds are cut to whole milliseconds but never to 0: 2,500 gives 2, and 400 gives 1.
    if (limit_us) limit_ms = std::max<uint64_t>(1, *limit_us / 1000);
    auto sent = api_.send("GET", "/v1/assistance/" + claim.id + "/ready?claim_id=" + claim.claim_id, token.value(),
                          {}, limit_ms);
    // The claim is checked again after the request and before its result, so a sign-out in between
    // decides the answer.
    if (auto refused = with_assistance_claim(claim)) return *refused;
    if (!sent) return sent.error();
    auto read = read_body<as::ReadyWire>(sent.value().body);
    if (!read) return read.error();
    return as::ReadyWire::validate(std::move(read).value(), claim.id, claim.claim_id,
                                   static_cast<int64_t>(claim.expires_at), clock_);
}

// Asks about once a second until the receiver is ready. Network failures are retried until the
// deadline; other failures end the wait at once.
std::optional<Failure> Client::assistance_wait_ready(const as::HelperClaim& claim, const Pause& pause) {
    for (;;) {
        const uint64_t mono = clock_.now_us();
        if (mono >= claim.deadline_us) return Failure(failure::kExpired);
        // Cannot wrap, since the deadline was just found to be later than mono. It is passed on as
        // the request's limit, so one slow request does not outlast the wait.
        const uint64_t remaining = claim.deadline_us - mono;
        auto current = as::now(clock_);
        if (!current) return current.error();
        if (claim.expires_at <= current.value()) return Failure(failure::kExpired);
        auto ready = assistance_ready(claim, remaining);
        if (ready && ready.value()) return std::nullopt;
        if (!ready && ready.error().code != failure::kNetwork) return ready.error();
        // A request cut off by the end of the wait is the wait running out.
        if (clock_.now_us() >= claim.deadline_us) return Failure(failure::kExpired);
        // The last pause is shortened to the time left: with 300,000 microseconds to go it is
        // 300,000, not a full second.
        const uint64_t wait = std::min(kReadyEveryUs, claim.deadline_us - clock_.now_us());
        if (pause) {
            pause(wait);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
        }
    }
}

// Runs step only after the origin, generation, account, time and stored token have passed, with
// the guard still in scope. Without a step it is a plain check, which is how assistance_ready uses
// it.
std::optional<Failure> Client::with_assistance_claim(const as::HelperClaim& claim, const ClaimStep& step) {
    auto origin = as::origin(api_.base());
    if (!origin || origin.value() != claim.origin) return as::bad();
    auto guard = book_generation_guard(claim.generation);
    if (!guard) return guard.error();
    auto held = account_id();
    if (!held || held.value() != claim.account) return Failure(failure::kUnauthorized);
    if (!in_time(clock_, claim.expires_at, claim.deadline_us)) return Failure(failure::kUnauthorized);
    // A store that cannot be read is a network failure, which assistance_wait_ready retries; an
    // absent token means signed out and ends the wait.
    switch (refresh_token_state()) {
        case SecretRead::State::failed:
            return Failure(failure::kNetwork);
        case SecretRead::State::absent:
            return Failure(failure::kUnauthorized);
        default:
            break;
    }
    // A true result from step means that it failed.
    if (step && step()) return Failure("native-proof");
    return std::nullopt;
}

}  // namespace account
