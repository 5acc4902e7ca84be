// The remote-help branch of the answer: first look, the re-check under the assistance lock, the
// service's approval, the pill and its first report, then the native answer.
#include "engine/incoming/help_answer.h"

#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/incoming/answer.h"
#include "engine/incoming/shell.h"
#include "engine/native/log.h"
#include "engine/native/text.h"
#include "view/dial.h"

namespace engine::incoming {
namespace {

using assistance::Session;

// Answers a request on a host that serves a remote-help session. answer_help copies the head
// request, waits for the assistance lock, and goes on only if that same request still heads the
// queue of the same session. An acceptance then passes approve_request, ensure_indicator and
// native_answer in that order, while a decline goes straight to native_answer and ends the
// session. Time, sleeping and optionally the native answer come from HelpSeams, so the steps can
// run on a substituted clock. answer_help_now runs the coroutine to its end on the calling thread.
constexpr uint64_t kPollMs = 50;
constexpr uint64_t kPillWaitMs = 5'000;
const std::string kStale = "request-stale";

// The head request as the first look saw it, and the session it was seen under.
struct Look {
    // Shared ownership keeps the session object alive after the slot lock is released, even if the
    // host drops it meanwhile.
    std::shared_ptr<Session> session;
    HostShared* shared = nullptr;
    std::optional<Pending> copy;
};

Look first_look(Engine& engine, const std::string& req) {
    Look out;
    // The slot is locked before inner, here and in still_head; taking them the other way round
    // elsewhere could deadlock.
    auto slot = engine.host.lock();
    if (!*slot || !(*slot)->shared->assistance) return out;
    out.shared = (*slot)->shared;
    out.session = out.shared->assistance;
    auto in = out.shared->inner.lock();
    const Pending* head = in->queue.head();
    // A request that is queued but not at the head leaves the copy empty, which answer_help turns
    // into "request-stale".
    if (head != nullptr && head->req == req) out.copy = *head;
    return out;
}

// The slot still holds a running host serving the same session, whose head is still the copy.
bool still_head(Engine& engine, const Look& look) {
    auto slot = engine.host.lock();
    // The pointer is compared with the slot's own before it is followed, so a host that has been
    // replaced is never read through it.
    if (!*slot || (*slot)->shared != look.shared || !look.shared->running.load() ||
        look.shared->assistance != look.session)
        return false;
    auto in = look.shared->inner.lock();
    const Pending* head = in->queue.head();
    // The peer is compared as well as both ids, so the answer goes to the requester that was
    // copied.
    return head != nullptr && head->req == look.copy->req &&
           head->native_id == look.copy->native_id && head->matches(look.copy->peer);
}

// The answer deadline lies after now (an overflowing product counts as not later).
bool before_deadline(const Pending& copy, uint64_t now_s) {
    // The division tests for overflow before the product is formed. A request without a deadline
    // fails as well. With deadline_at 68,500, now_s 68 passes and 69 does not.
    if (!copy.deadline_at || now_s > UINT64_MAX / 1000) return false;
    return *copy.deadline_at > now_s * 1000;
}

std::optional<std::string> native_answer(Engine& engine, const HelpSeams& seams,
                                         const std::string& req, bool accept,
                                         const std::vector<std::string>& perms,
                                         const assistance::VerifiedAdmission* admission) {
    // A seam, when set, replaces the native call entirely. The real call gets no remember choice
    // and no block; answer_help sends a decline's report through the session.
    if (seams.answer) return seams.answer(req, accept, perms, admission);
    return answer(engine, req, accept, perms, std::nullopt, std::nullopt, admission);
}

uint64_t seconds(const HelpSeams& clock) {
    return clock.unix_s().value_or(0);
}

// Steps of an acceptance up to the verified admission; the failure's text otherwise.
Result<assistance::VerifiedAdmission> approve_request(const Look& look, const HelpSeams& clock) {
    const Pending& copy = *look.copy;
    const auto claim = look.session->claim_facts();
    if (!claim) return Error{"assistance-not-claimed"};
    // The claim must carry the same viewer key as the request, so a claim made with one key cannot
    // admit a requester with another.
    const bool same_key = std::equal(claim->viewer_key.begin(), claim->viewer_key.end(),
                                     std::begin(copy.peer.viewer_key));
    // The identity is dereferenced unchecked here because answer_help has already refused a copy
    // without one.
    if (!same_key || !look.session->request_allowed(copy.peer, *copy.identity, seconds(clock)) ||
        !before_deadline(copy, seconds(clock)))
        return Error{"assistance-stale"};
    return look.session->admit(*claim, clock.unix_s);
}

// Shows the pill and waits for its first report.
boost::asio::awaitable<std::optional<std::string>> ensure_indicator(Engine& engine,
                                                                    const Look& look, bool control,
                                                                    const HelpSeams& clock) {
    // The ticket names the helper's account; the pill shows the e-mail of the claim.
    const auto claim = look.session->claim_facts();
    const std::string name =
        claim ? claim->helper_email : (look.copy->identity ? look.copy->identity->name : std::string());
    const auto payload = pill_payload(look.session->id(), control, look.copy->peer, name, seconds(clock));
    const auto shell = current_shell();
    // Without a shell there is nowhere to show the pill, and the acceptance fails instead of going
    // on without it.
    if (!shell) co_return std::string("no session pill");
    if (auto failed = co_await shell->show_session_pill(payload)) co_return failed;
    const uint64_t shown = clock.monotonic_ms();
    for (;;) {
        const auto phase = look.session->phase();
        // The end of the session is tested before readiness, so a cancel wins even when the pill
        // has already reported.
        if (phase == assistance::Phase::ending || phase == assistance::Phase::ended ||
            engine.assistance_end_requested.load())
            co_return std::string("assistance-cancelled");
        const uint64_t waited = clock.monotonic_ms() - shown;
        // Readiness is tested before the time limit, so a report found on a late poll still
        // counts.
        if (look.session->indicator_ready()) {
            log_as(kAppTag, fill("the pill's first renewal came {} ms after it was shown",
                                 {std::to_string(waited)}));
            co_return std::nullopt;
        }
        // Counted from the moment the pill was shown. A poll at exactly 5,000 ms sleeps once more,
        // and the next one, at about 5,050 ms, gives up.
        if (waited > kPillWaitMs) {
            log_as(kAppTag, "the pill did not renew within 5 s of being shown");
            co_return std::string("assistance-indicator-unavailable");
        }
        // Suspends the coroutine between polls; the assistance lock taken in answer_help stays
        // held throughout the wait.
        co_await clock.sleep(kPollMs);
    }
}

// An acceptance from the claim to the native answer; the session is ended on every failure.
boost::asio::awaitable<std::optional<std::string>> accept(Engine& engine, const Look& look,
                                                          const AnswerArgs& args,
                                                          const HelpSeams& clock) {
    auto admission = approve_request(look, clock);
    std::optional<std::string> failed;
    if (!admission) {
        // Approval can take time, so the deadline is checked again before the pill is shown.
        failed = admission.error();
    } else if (!before_deadline(*look.copy, seconds(clock))) {
        failed = "request-expired";
    } else {
        // The pill is told of control exactly when the granted rights contain "input".
        const bool control =
            std::find(args.perms.begin(), args.perms.end(), "input") != args.perms.end();
        failed = co_await ensure_indicator(engine, look, control, clock);
    }
    if (failed) {
        assistance::request_end_scoped(*look.shared, look.session);
        co_return failed;
    }
    // The admission lives in this coroutine's frame and is lent by pointer for the length of this
    // call.
    failed = native_answer(engine, clock, args.req, true, args.perms, &admission.value());
    if (failed) {
        // Only a failure after the admission was handed over revokes the session here; the earlier
        // failures just request its end.
        look.session->revoke();
        assistance::request_end_scoped(*look.shared, look.session);
    }
    co_return failed;
}

}  // namespace

HelpSeams system_help_seams() {
    return {[] {
                timespec ts{};
                ::clock_gettime(CLOCK_MONOTONIC, &ts);
                // Whole milliseconds: 12 s and 345,678,901 ns give 12,345. The origin is
                // arbitrary, so only differences between readings mean anything.
                return static_cast<uint64_t>(ts.tv_sec) * 1000 +
                       static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
            },
            []() -> std::optional<uint64_t> {
                timespec ts{};
                // A failed reading or a time before 1970 is reported as no value, not as a wrapped
                // number.
                if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return std::nullopt;
                return static_cast<uint64_t>(ts.tv_sec);
            },
            [](uint64_t ms) -> boost::asio::awaitable<void> {
                // The timer runs on the awaiting coroutine's own executor, so waiting does not
                // block that thread.
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                                std::chrono::milliseconds(ms));
                co_await timer.async_wait(boost::asio::use_awaitable);
            },
            nullptr};
}

nlohmann::json pill_payload(const std::string& assistance_id, bool control,
                            const PeerInfo& requester, const std::string& name,
                            uint64_t now_s) {
    // Written in member order: the names sort as the pill expects them.
    return {{"assistanceId", assistance_id},
            {"connecting", true},
            {"control", control},
            {"device", text(requester.name)},
            {"name", name},
            {"since", dial::iso_utc(now_s)}};
}

std::shared_ptr<Session> served_session(Engine& engine) {
    auto slot = engine.host.lock();
    // A slot without a native handle counts as serving no session, even if its shared state still
    // names one.
    if (!*slot || (*slot)->handle == nullptr) return nullptr;
    return (*slot)->shared->assistance;
}

boost::asio::awaitable<std::optional<std::string>> answer_help(Engine& engine, AnswerArgs args,
                                                               HelpSeams clock) {
    // Taken before waiting for the lock; the request may be answered, withdrawn or replaced during
    // that wait, hence the second look below.
    const Look look = first_look(engine, args.req);
    std::optional<std::string> result;
    bool declined_ok = false;
    {
        auto steps = co_await engine.assistance_steps.lock();
        // The order matters: still_head and request_allowed dereference the copy, the session and
        // the identity, so each is tested first.
        if (!look.copy || !look.session || !still_head(engine, look) || !look.copy->identity ||
            !look.session->request_allowed(look.copy->peer, *look.copy->identity, seconds(clock)))
            co_return kStale;
        if (args.accept) {
            result = co_await accept(engine, look, args, clock);
        } else {
            result = native_answer(engine, clock, args.req, false, args.perms, nullptr);
            declined_ok = !result;
            // A decline ends the session whether or not the native answer succeeded; its error, if
            // there is one, is still returned.
            look.session->revoke();
            assistance::request_end_scoped(*look.shared, look.session);
        }
    }
    // Runs after the assistance lock is released, and only for a decline that went through. What
    // send_report returns becomes the command's result, so an error here concerns the report and
    // not the decline.
    if (declined_ok && args.block && args.block->report)
        result = look.session->send_report(args.block->claimed, "");
    co_return result;
}

std::optional<std::string> answer_help_now(Engine& engine, AnswerArgs args, HelpSeams clock) {
    boost::asio::io_context loop;
    // This text stays in place when the coroutine throws, so an exception reaches the caller as a
    // stale request.
    std::optional<std::string> out = std::string("request-stale");
    boost::asio::co_spawn(loop, answer_help(engine, std::move(args), std::move(clock)),
                          [&](std::exception_ptr failed, std::optional<std::string> result) {
                              if (!failed) out = std::move(result);
                          });
    // Blocks until the coroutine has finished, which is why the callback may write to the local
    // result by reference.
    loop.run();
    return out;
}

}  // namespace engine::incoming
