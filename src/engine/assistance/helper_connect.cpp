/*
 * Takes the helper from a typed code to an opened view: inspect the code, claim it, poll until the
 * receiver is ready, then connect. Blocking calls run through the road's runner, with shared
 * pointers or copies captured so their data outlives the call. Connecting is wrapped in an attempt
 * registered under an id, and cancelling finds it by that id, waits for the flow to finish and
 * then closes whatever session it had opened. Errors from the account client and the engine both
 * come out as the attempt's failure codes.
 */
#include "engine/assistance/helper_connect.h"

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/assistance/disk_sign.h"
#include "engine/native/connect.h"
#include "engine/native/folders.h"
#include "engine/native/text.h"
#include "engine/native/view_close.h"
#include "zn/zn.h"

namespace engine::assistance {
namespace {

namespace aa = account::assistance;
using Fail = attempt::Failure;

// Adapts the account library's claim to the interface the connect code takes, running a step under
// the claim and choosing which error text is reported.
class HeldClaim final : public HelperClaim {
  public:
    explicit HeldClaim(aa::HelperClaim claim) : claim_(std::move(claim)) {}
    std::array<uint8_t, 32> viewer_key() const override { return claim_.viewer_key; }
    std::optional<std::string> with_claim(
        account::Client& client, const std::function<std::optional<std::string>()>& step) const override {
        // The client folds a failed step into "native-proof"; the step's own text is kept.
        std::optional<std::string> step_error;
        const account::Client::ClaimStep wrapped = [&step, &step_error] {
            step_error = step();
            return step_error;
        };
        const auto failed = client.with_assistance_claim(claim_, wrapped);
        if (!failed) return std::nullopt;
        // Set only if the step ran and failed; otherwise the refusal came from the client and its
        // own code is returned.
        if (step_error) return step_error;
        return failed->code;
    }

  private:
    const aa::HelperClaim claim_;
};

// Waits, on the services' timer, for the smaller of a second and what is left.
void ready_pause(const base::Timer& timer, uint64_t us) { pause_for(timer, us); }

}  // namespace

std::shared_ptr<const HelperClaim> hold_claim(aa::HelperClaim claim) {
    return std::make_shared<HeldClaim>(std::move(claim));
}

boost::asio::awaitable<attempt::Result<std::string>> helper_flow(HelperRoad road, HelperArgs args) {
    Binding& b = road.binding;
    const std::shared_ptr<account::Client> client = b.services ? b.services->client() : nullptr;
    if (!client) co_return Fail{std::string(account::failure::kUnauthorized)};
    auto folder = state_dir(b.app.folders(), "viewer");
    if (!folder) co_return Fail{folder.error()};
    const auto path = c_path(folder.value());
    if (!path) co_return Fail{path.error()};
    const std::string viewer_folder = path.value();
    aa::Key32 viewer_key{};
    // Read from the same folder that later signs the claim, so the key sent and the signature
    // belong to one identity.
    if (zn_identity_public(viewer_folder.c_str(), viewer_key.data()) != 0)
        co_return Fail{std::string(kNativeProof)};

    // Tested locally, so a malformed code costs no request.
    if (!aa::valid_code(args.code)) co_return Fail{"invalid-code"};
    const std::string code = args.code;
    std::function<account::Result<aa::HelperPreview, account::Failure>()> inspect_step =
        [client, code, viewer_key] { return client->assistance_inspect(code, viewer_key); };
    auto preview = co_await off_thread(road.blocking, std::move(inspect_step));
    if (!preview) co_return Fail{preview.error().code};

    // Shared because std::function needs a copyable callable, and the preview must stay alive
    // while the claim step runs on another thread.
    const auto previewed = std::make_shared<aa::HelperPreview>(std::move(preview).value());
    std::function<account::Result<aa::HelperClaim, account::Failure>()> claim_step =
        [client, previewed, viewer_key, viewer_folder] {
            const aa::Signer sign = [viewer_folder](std::span<const uint8_t> message) {
                return disk_sign(viewer_folder.c_str(), message);
            };
            return client->assistance_claim(*previewed, viewer_key, sign);
        };
    auto claimed = co_await off_thread(road.blocking, std::move(claim_step));
    if (!claimed) co_return Fail{claimed.error().code};
    const auto claim = std::make_shared<const aa::HelperClaim>(std::move(claimed).value());

    // Wait for the receiver to put the claim into its temporary host.
    const base::Timer& timer = timer_of(b.services.get());
    // Two limits end the wait with the same code: the deadline on the timer's clock and the expiry
    // compared with the current time. Both are tested before each question to the service.
    for (;;) {
        const uint64_t now_us = timer.clock().now_us();
        if (now_us >= claim->deadline_us) co_return Fail{std::string(account::failure::kExpired)};
        // At least 1, as a reached deadline has already returned; it is handed to the request as
        // the time it may use.
        const uint64_t remaining = claim->deadline_us - now_us;
        const auto now = aa::now(timer.clock());
        if (!now) co_return Fail{now.error().code};
        if (claim->expires_at <= now.value()) co_return Fail{std::string(account::failure::kExpired)};
        std::function<account::Result<bool, account::Failure>()> ask = [client, claim, remaining] {
            return client->assistance_ready(*claim, remaining);
        };
        auto ready = co_await off_thread(road.blocking, std::move(ask));
        if (ready && ready.value()) break;
        // A network failure is treated like a "not yet" and asked again after the pause; other
        // failures end the flow.
        if (!ready && ready.error().code != account::failure::kNetwork) co_return Fail{ready.error().code};
        // Read again because the request itself took time.
        const uint64_t after = timer.clock().now_us();
        // Capped so the loop wakes by the deadline: with 300,000 µs left it pauses 300,000 and not
        // the full second. If the deadline has passed it is 0, which also keeps the unsigned
        // subtraction from wrapping, and the next round returns expired.
        const uint64_t pause = claim->deadline_us > after ? std::min(kReadyPauseUs, claim->deadline_us - after) : 0;
        std::function<bool()> wait = [&timer, pause] {
            ready_pause(timer, pause);
            return true;
        };
        (void)co_await off_thread(road.blocking, std::move(wait));
    }

    ConnectRequest request;
    request.relay = args.relay;
    request.pair = PairArg{aa::hex(claim->pair_secret), aa::hex(claim->host_key)};
    request.progress = args.progress;
    request.attempt = args.attempt;
    // The request gets its own copy of the claim and does not depend on this coroutine's.
    request.claim = hold_claim(*claim);
    // Mutable so the request can be moved out, which means the step can be called only once.
    std::function<Result<std::string>()> connect_step = [&b, request = std::move(request)]() mutable {
        return connect_native(b, std::move(request));
    };
    auto opened = co_await off_thread(road.blocking, std::move(connect_step));
    if (!opened) co_return Fail{opened.error()};
    co_return std::move(opened).value();
}

boost::asio::awaitable<attempt::Result<std::string>> helper_connect(HelperRoad road, std::string attempt_id,
                                                                    HelperArgs args) {
    auto begun = road.binding.engine.attempts.begin(attempt_id);
    if (auto* failed = std::get_if<Fail>(&begun)) co_return *failed;
    attempt::Run run = std::move(std::get<attempt::Run>(begun));
    // The attempt travels through the arguments into the connect request, so the flow and a later
    // cancel work on the same object.
    args.attempt = run.attempt();
    // Only creates the coroutine; its body starts when the run awaits it.
    auto flow = helper_flow(road, std::move(args));
    auto running = run.run(std::move(flow));
    co_return co_await std::move(running);
}

boost::asio::awaitable<std::optional<std::string>> helper_cancel(HelperRoad road, std::string attempt_id) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto cancelled = road.binding.engine.attempts.cancel(attempt_id);
    if (auto* failed = std::get_if<Fail>(&cancelled)) co_return failed->code;
    const std::shared_ptr<attempt::Attempt> a = std::get<std::shared_ptr<attempt::Attempt>>(cancelled);
    auto finishing = a->wait_finished();
    // The session id is read only after the flow has finished, because a connect already under way
    // can still yield a session after the cancel.
    co_await std::move(finishing);
    if (const auto id = a->session_id()) {
        // Captured by address, so the binding must outlive the blocking step; the attempt is held
        // by value.
        Binding* b = &road.binding;
        const std::string view_id = *id;
        std::function<std::optional<std::string>()> close = [b, view_id, a] {
            return close_view_id(*b, view_id, a);
        };
        auto closing = road.blocking(std::move(close));
        if (auto failed = co_await std::move(closing)) co_return failed;
    }
    // Started after the close step, so the limit covers only the wait below and not the time the
    // close took.
    boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor,
                                    std::chrono::microseconds(kCloseWaitUs));
    auto closed = a->wait_native_closed();
    auto timeout = limit.async_wait(boost::asio::use_awaitable);
    // The first to complete cancels the other. Index 0 is the native close and index 1 the timer,
    // so 1 means the close is still pending. This wait happens even when the attempt never had a
    // session id.
    auto race = std::move(closed) || std::move(timeout);
    const auto won = co_await std::move(race);
    if (won.index() == 1) co_return std::string(kClosePending);
    co_return std::nullopt;
}

}  // namespace engine::assistance
