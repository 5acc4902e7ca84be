/*
 * Carries one assistance from the helper's claim to its report and end. install_claim passes the
 * claim through the gate and keeps its facts; admit has the service confirm those facts, approve
 * moves the gate on with the result, and activated records that the helper's session came up.
 * Calls come from several threads, so each group of state has its own mutex. Where two are held
 * together, the guest claim is locked before the draft or the input, and the draft before the
 * input; new code must keep that order.
 */
#include "engine/assistance/session.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace engine::assistance {
namespace {

// The identities a reported helper may have claimed.
constexpr std::array<std::string_view, 6> kClaimedWords = {"bank",     "government", "police",
                                                           "operator", "support",    "other"};

// Reads the eight bytes as a little-endian number: 01 02 followed by six zeros gives 1 + 2 * 256 =
// 513.
uint64_t key_id(const std::array<uint8_t, 8>& id) {
    uint64_t kid = 0;
    for (size_t i = 0; i < id.size(); ++i) kid |= static_cast<uint64_t>(id[i]) << (8 * i);
    return kid;
}

std::vector<host_ticket::ServiceKey> ticket_keys(const std::vector<account::assistance::NetworkKey>& keys) {
    std::vector<host_ticket::ServiceKey> out;
    out.reserve(keys.size());
    for (const auto& k : keys) out.push_back({key_id(k.id), k.public_key});
    return out;
}

// a must point to at least 32 readable bytes. sodium_memcmp takes the same time wherever the keys
// differ.
bool same_key(const uint8_t* a, const std::array<uint8_t, 32>& b) {
    return sodium_memcmp(a, b.data(), b.size()) == 0;
}

}  // namespace

// The division drops the fraction: 2,999,999 microseconds give 2.
uint64_t unix_now(const base::Clock& clock) { return clock.wall_us() / 1'000'000; }

Session::Session(SessionParts parts)
    : local_name_(std::move(parts.local_name)),
      receiver_(std::move(parts.receiver)),
      created_(std::move(parts.created)),
      folder_(std::move(parts.folder)),
      network_keys_(std::move(parts.network_keys)),
      clock_(*parts.clock),
      gate_(created_.expires_at > 0 ? static_cast<uint64_t>(created_.expires_at) : 0) {}

std::optional<std::string> Session::install_claim(const account::assistance::ClaimFacts& facts,
                                                          uint64_t now) {
    const Claim claim{facts.claim_id, facts.helper_email, facts.helper_account, facts.viewer_key};
    // The gate decides first, so facts it refused are never stored. For a moment the gate can hold
    // the claim while claim_facts still answers none.
    if (auto refused = gate_.set_claim(claim, now)) return refused;
    std::lock_guard hold(guest_claim_mutex_);
    guest_claim_ = facts;
    return std::nullopt;
}

std::optional<account::assistance::ClaimFacts> Session::claim_facts() const {
    std::lock_guard hold(guest_claim_mutex_);
    return guest_claim_;
}

void Session::hold_identity(account::TemporaryAccountIdentityHandle handle) {
    std::lock_guard hold(identity_mutex_);
    identity_ = std::move(handle);
}

bool Session::holds_identity() const {
    std::lock_guard hold(identity_mutex_);
    return identity_.has_value();
}

// The mutex stays locked while end runs, so two callers cannot end the same identity twice: the
// second waits and then finds none, or retries after a failure. The callback must not call this
// session's identity methods, which would deadlock.
std::optional<std::string> Session::end_identity(const EndIdentity& end) {
    std::lock_guard hold(identity_mutex_);
    if (!identity_) return std::nullopt;
    if (auto failed = end(*identity_)) return failed;
    identity_.reset();
    return std::nullopt;
}

std::optional<std::string> Session::renew_indicator(std::string_view id) {
    const Phase phase = gate_.phase();
    if (id != created_.id || phase == Phase::ending || phase == Phase::ended)
        return std::string("assistance-stale");
    // The clock is read under the lock, here and in indicator_ready, so a reader never subtracts a
    // renewal made after its own reading.
    std::lock_guard hold(lease_mutex_);
    lease_us_ = clock_.now_us();
    return std::nullopt;
}

bool Session::indicator_ready() const {
    std::lock_guard hold(lease_mutex_);
    // A session whose pill never renewed is not ready. After a renewal, 5,999,999 microseconds
    // still count and 6,000,000 do not.
    return lease_us_ && clock_.now_us() - *lease_us_ < kIndicatorLeaseUs;
}

bool Session::report_available() const {
    std::lock_guard hold(guest_claim_mutex_);
    if (!guest_claim_ || report_sent_.load()) return false;
    const uint64_t deadline = report_deadline_.load();
    const uint64_t now = unix_now(clock_);
    // A deadline of 0 means no limit, and a clock reading of 0 cannot be judged against one, so
    // both allow the report. A deadline of 1 is past for a clock that reads 1 or more.
    return deadline == 0 || now == 0 || now < deadline;
}

// Builds the state under the guest claim lock, so the helper and the report fields describe the
// same claim. The phase is read once, so the state word and the code agree.
nlohmann::json Session::status(const std::optional<nlohmann::json>& host) const {
    std::lock_guard hold(guest_claim_mutex_);
    const Phase phase = gate_.phase();
    nlohmann::json out = {{"id", created_.id},
                          {"state", phase_word(phase)},
                          {"expires_at", created_.expires_at},
                          {"expired", expired_.load()}};
    // The code is shown only while a host runs and the helper has not yet been approved.
    out["code"] = host && (phase == Phase::inviting || phase == Phase::claimed)
                      ? nlohmann::json(created_.code)
                      : nlohmann::json(nullptr);
    out["helper"] = guest_claim_ ? nlohmann::json{{"email", guest_claim_->helper_email},
                                                  {"device", guest_claim_->helper_device_name}}
                                 : nlohmann::json(nullptr);
    out["host"] = host ? *host : nlohmann::json(nullptr);
    const bool sent = report_sent_.load();
    const uint64_t deadline = report_deadline_.load();
    const uint64_t now = unix_now(clock_);
    // The rule of report_available is written out here because calling it would lock
    // guest_claim_mutex_ a second time on this thread.
    out["report_available"] = guest_claim_ && !sent && (deadline == 0 || now == 0 || now < deadline);
    {
        std::lock_guard draft(draft_mutex_);
        out["report_pending"] = draft_ != nullptr && !sent;
    }
    out["report_sent"] = sent;
    std::lock_guard input(input_mutex_);
    // The input is given back until the report is sent, so that a retry can repeat it exactly, as
    // report requires.
    if (input_ && !sent) {
        out["report_draft"] = {{"claimed", input_->claimed ? nlohmann::json(*input_->claimed)
                                                           : nlohmann::json(nullptr)},
                               {"details", input_->details}};
    } else {
        out["report_draft"] = nullptr;
    }
    return out;
}

// Prepares the report once and sends that same request on each retry. The first input that could
// be prepared is binding: after a failed send, the same claimed word and details send again, while
// changed details answer "report-draft-locked".
Result<nlohmann::json> Session::report(const std::optional<std::string>& claimed,
                                               std::string_view details) {
    const auto facts = claim_facts();
    if (!facts) return Error{"assistance-not-claimed"};
    std::string word;
    if (claimed) {
        const auto it = std::find(kClaimedWords.begin(), kClaimedWords.end(), *claimed);
        if (it == kClaimedWords.end()) return Error{"invalid-report"};
        // Without a claimed identity, word stays empty and is passed on as such.
        word = *it;
    }
    std::shared_ptr<const account::assistance::ReportRequest> draft;
    {
        std::lock_guard draft_hold(draft_mutex_);
        std::lock_guard input_hold(input_mutex_);
        const ReportInput given{claimed, std::string(details)};
        if (input_ && !(*input_ == given)) return Error{"report-draft-locked"};
        if (!draft_) {
            auto prepared = receiver_->prepare_report(*facts, word, std::string(details));
            if (!prepared) return Error{prepared.error().code};
            draft_ = std::make_shared<const account::assistance::ReportRequest>(std::move(prepared).value());
        }
        // The input is stored only after the preparation succeeded, so a refused text locks
        // nothing and can be corrected.
        if (!input_) input_ = given;
        draft = draft_;
    }
    // The locks are released before this blocking call, so status can answer meanwhile; the shared
    // pointer keeps the draft alive.
    auto ack = receiver_->report(*draft);
    if (!ack) {
        // The service's refusal closes reporting for good: 1 is a deadline long past, so
        // report_available turns false.
        if (ack.error().code == "expired") report_deadline_.store(1);
        return Error{ack.error().code};
    }
    report_sent_.store(true);
    return nlohmann::json{{"stored", true},
                          {"report_id", ack.value().report_id},
                          {"stored_at", ack.value().stored_at}};
}

std::optional<std::string> Session::send_report(const std::optional<std::string>& claimed,
                                                        std::string_view details) {
    auto answer = report(claimed, details);
    if (!answer) return answer.error();
    return std::nullopt;
}

void Session::native_stopping() {
    std::lock_guard hold(native_mutex_);
    native_ = NativeStop::stopping;
}

void Session::native_stopped() {
    {
        std::lock_guard hold(native_mutex_);
        native_ = NativeStop::idle;
    }
    // The state changes under the mutex and the notice follows its release, so a woken waiter does
    // not run straight into a held lock.
    native_changed_.notify_all();
}

void Session::native_stop_failed() {
    {
        std::lock_guard hold(native_mutex_);
        native_ = NativeStop::failed;
    }
    native_changed_.notify_all();
}

// Only the stopping state blocks. native_stopping must therefore have run before the wait, since
// the initial idle state returns at once. A failure stays recorded, and later waits answer it too,
// until the next stopping or stopped.
std::optional<std::string> Session::wait_native_stop() {
    std::unique_lock hold(native_mutex_);
    native_changed_.wait(hold, [&] { return native_ != NativeStop::stopping; });
    if (native_ == NativeStop::failed) return std::string("assistance-native-stop-failed");
    return std::nullopt;
}

std::array<uint8_t, 32> Session::discovery_secret() const {
    return receiver_ ? receiver_->discovery_secret() : std::array<uint8_t, 32>{};
}

// These are the keys handed over at the start, with no service call; network_keys asks the
// receiver instead.
std::vector<host_ticket::ServiceKey> Session::service_keys() const {
    return ticket_keys(network_keys_);
}

std::array<uint8_t, 32> Session::expected_host_key() const {
    return receiver_ ? receiver_->host_key() : std::array<uint8_t, 32>{};
}

Result<std::vector<host_ticket::ServiceKey>> Session::network_keys() {
    if (!receiver_) return Error{"network"};
    auto keys = receiver_->network_keys();
    if (!keys) return Error{keys.error().code};
    return ticket_keys(keys.value());
}

bool Session::request_allowed(const PeerInfo& peer, const host_ticket::TicketCheck& who,
                                      uint64_t now_s) {
    // A requester whose ticket did not identify it is refused before the gate is asked. Otherwise
    // the gate compares the key, name and agent mark with the claim.
    if (who.kind != host_ticket::TicketCheck::Kind::identified) return false;
    std::array<uint8_t, 32> key{};
    std::memcpy(key.data(), peer.viewer_key, key.size());
    return gate_.request_allowed(key, who.name, who.agent, now_s);
}

bool Session::activation_allowed(const PeerInfo& peer,
                                         const std::optional<host_ticket::TicketCheck>& who) {
    // No ticket check at all counts as a refusal. Unlike request_allowed, this takes the time from
    // the session's own clock.
    if (!who || who->kind != host_ticket::TicketCheck::Kind::identified) return false;
    std::array<uint8_t, 32> key{};
    std::memcpy(key.data(), peer.viewer_key, key.size());
    return gate_.activation_allowed(key, who->name, who->agent, unix_now(clock_));
}

bool Session::approve(const VerifiedAdmission& admission) {
    // The facts are read again because time has passed since admit; an admission for another
    // assistance, claim or key is stale.
    const auto facts = claim_facts();
    // The admission was verified against the guest claim; the gate compares that claim with the
    // one it recorded.
    if (!facts || admission.assistance_id != created_.id || admission.claim_id != facts->claim_id ||
        !same_key(admission.viewer_key.data(), facts->viewer_key))
        return false;
    const Claim claim{facts->claim_id, facts->helper_email, facts->helper_account, facts->viewer_key};
    // The gate answers an error text or none, so none becomes true.
    return !gate_.approve(claim, admission.approved_at);
}

// Gets and verifies the admission but leaves the gate alone; approve does that with the result.
// The service calls block and the assistance can end during them, so ended is asked again between
// them and answers "expired".
Result<VerifiedAdmission> Session::admit(const account::assistance::ClaimFacts& claim,
                                                 const std::function<std::optional<uint64_t>()>& now_s) {
    const std::string expired = "expired";
    const auto facts = claim_facts();
    // The caller's claim serves only to check that it is still the held one; the calls below use
    // the held facts.
    if (!receiver_ || !facts || facts->claim_id != claim.claim_id) return Error{expired};
    if (receiver_->ended()) return Error{expired};
    auto wire = receiver_->approve(*facts);
    if (!wire) return Error{wire.error().code};
    if (receiver_->ended()) return Error{expired};
    auto keys = receiver_->network_keys();
    if (!keys) return Error{keys.error().code};
    if (receiver_->ended()) return Error{expired};
    const auto created = receiver_->created();
    if (!created) return Error{created.error().code};
    // The time is taken after the service calls, so the admission is judged at the moment of
    // checking, not at the start of a slow exchange.
    const auto now = now_s();
    if (!now) return Error{"damaged"};
    const int64_t expiry = created.value().expires_at;
    // Verification binds the admission to this origin, the held facts and the expiry. An expiry of
    // zero or less is passed as 0, as in the constructor.
    auto verified = account::assistance::verify_admission(wire.value(), receiver_->origin(), *facts,
                                                          expiry > 0 ? static_cast<uint64_t>(expiry) : 0,
                                                          keys.value(), *now);
    if (!verified) return Error{verified.error().code};
    VerifiedAdmission out;
    out.assistance_id = verified.value().facts.id;
    out.claim_id = verified.value().facts.claim_id;
    out.viewer_key = verified.value().facts.viewer_key;
    out.approved_at = verified.value().approved_at;
    out.expires_at = verified.value().expires_at;
    return out;
}

bool Session::activated(const std::array<uint8_t, 32>& key, std::string_view name,
                                uint64_t now_s) {
    return gate_.activated(key, name, now_s);
}

void Session::set_end_road(std::function<void()> road) {
    std::lock_guard hold(road_mutex_);
    end_road_ = std::move(road);
}

void Session::end_request() {
    std::function<void()> road;
    {
        std::lock_guard hold(road_mutex_);
        // The road is copied and run outside the lock, so it may take its time or set another road
        // without a deadlock.
        road = end_road_;
    }
    if (road) {
        road();
    } else {
        gate_.revoke();
    }
}

}  // namespace engine::assistance
