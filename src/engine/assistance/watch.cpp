/*
 * Drives two loops over one session, each repeating its pass until it answers WatchNext::stop and
 * pausing on the session's gate in between. A claim travels from the poll through the engine's
 * host slot and the endpoint's policy call into the session, and ready is sent after that
 * installation succeeded. Ending and expiry are handed to the road's callbacks, after which the
 * loop stops.
 */
#include "engine/assistance/watch.h"

#include <cassert>

#include "desk/zh.h"
#include "engine/assistance/end.h"
#include "engine/native/services.h"

namespace engine::assistance {
namespace {

bool running(Phase phase) { return phase != Phase::ending && phase != Phase::ended; }

// What install_claim hands through the endpoint's policy call.
struct Installation {
    std::optional<account::assistance::ClaimFacts> prepared;
    Session* session = nullptr;
    bool installed = false;
};

// Runs inside zn_ep_apply_policy with a context on install_on_host's stack. The facts are moved
// out, so one context serves one call. The session's install_claim gives a true value on refusal,
// hence the negation.
void install_claim(void* user) {
    auto& ctx = *static_cast<Installation*>(user);
    assert(ctx.prepared && "prepared claim");
    const account::assistance::ClaimFacts facts = std::move(*ctx.prepared);
    ctx.prepared.reset();
    ctx.installed = !ctx.session->install_claim(facts, unix_now(ctx.session->clock()));
}

}  // namespace

// The lambdas share ownership of the receiver, not of the session. Without a receiver, poll
// answers a "network" failure while ready and heartbeat do nothing.
WatchService WatchService::of(const std::shared_ptr<Session>& session) {
    WatchService s;
    const auto receiver = session->service();
    s.poll = [receiver]() -> account::Result<account::assistance::Status, account::Failure> {
        if (!receiver) return account::Failure("network");
        return receiver->poll();
    };
    s.ready = [receiver](const account::assistance::ClaimFacts& facts) {
        if (receiver && !receiver->ended() && !receiver->check_claim(facts)) (void)receiver->ready(facts);
    };
    s.heartbeat = [receiver] {
        if (receiver && !receiver->ended()) (void)receiver->heartbeat();
    };
    return s;
}

bool install_on_host(Engine& engine, const std::shared_ptr<Session>& session,
                     const account::assistance::ClaimFacts& facts) {
    Installation ctx{facts, session.get(), false};
    // The slot stays locked until return, so the handle checked here is the one the policy call
    // uses.
    auto slot = engine.host.lock();
    if (!*slot || !(*slot)->shared || !(*slot)->handle) return false;
    HostShared& shared = *(*slot)->shared;
    const Phase phase = session->phase();
    // The running host must belong to this very session; a claim must not reach an ordinary host
    // or one started for another session.
    if (!shared.running.load() || shared.assistance != session ||
        !(phase == Phase::inviting || phase == Phase::claimed))
        return false;
    if (zn_ep_apply_policy(zh_ep((*slot)->handle), install_claim, &ctx) != 0) return false;
    return ctx.installed;
}

WatchNext status_pass(const WatchRoad& road, const std::shared_ptr<Session>& session,
                      const WatchService& service) {
    if (!running(session->phase())) return WatchNext::stop;
    auto polled = service.poll();
    // A failed poll does not stop the watch; it falls through to the local expiry check, so an
    // unused invitation still expires while the service is unreachable.
    if (polled) {
        const account::assistance::Status& status = polled.value();
        // Noted before the exits below, since an ended or expired status makes this the last pass.
        if (status.report_until) session->note_report_until(*status.report_until);
        const Phase phase = session->phase();
        if (status.state == "ended") {
            road.end_scoped(session);
            return WatchNext::stop;
        }
        if (status.state == "expired" && phase != Phase::active) {
            road.expired(session);
            return WatchNext::stop;
        }
        // Phase claimed is accepted too, so a claim reported again is offered again on later
        // passes.
        if ((status.state == "claimed" || status.state == "approved") && status.claim &&
            (phase == Phase::inviting || phase == Phase::claimed)) {
            const bool installed = road.install ? road.install(session, *status.claim)
                                                : install_on_host(road.engine, session, *status.claim);
            if (installed) service.ready(*status.claim);
        }
    }
    // Read again because the installation may have changed the phase.
    const Phase phase = session->phase();
    if (phase == Phase::active) service.heartbeat();
    const uint64_t now = unix_now(session->clock());
    // A clock before 1970 reads as past the expiry: a session not yet running must not outlive
    // its code because the clock broke.
    const bool past = now == 0 || now >= session->gate().expires_at();
    if (past && (phase == Phase::inviting || phase == Phase::claimed || phase == Phase::approved)) {
        road.expired(session);
        return WatchNext::stop;
    }
    // status describes the engine's current session, so a replaced session must not emit it.
    if (current(road.engine) == session) road.app.emit("assistance-state", status(road.engine));
    return WatchNext::again;
}

WatchNext lease_check(const WatchRoad& road, const std::shared_ptr<Session>& session) {
    const Phase phase = session->phase();
    if (!running(phase)) return WatchNext::stop;
    if (phase == Phase::active && !session->indicator_ready()) {
        road.end_scoped(session);
        return WatchNext::stop;
    }
    return WatchNext::again;
}

void run_status_watch(const WatchRoad& road, std::shared_ptr<Session> session,
                      WatchService service) {
    // The first poll happens at once; the lease loop below pauses first, which leaves the
    // indicator one interval to become ready.
    while (status_pass(road, session, service) == WatchNext::again)
        session->gate().pause_while_open(road.timer, kStatusWatchUs);
}

void run_lease_watch(const WatchRoad& road, std::shared_ptr<Session> session) {
    do {
        session->gate().pause_while_open(road.timer, kLeaseWatchUs);
    } while (lease_check(road, session) == WatchNext::again);
}

}  // namespace engine::assistance
