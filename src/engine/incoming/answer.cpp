// Answering the head request.
#include "engine/incoming/answer.h"

#include <system_error>
#include <thread>

#include "desk/zh.h"
#include "engine/incoming/help_answer.h"
#include "engine/incoming/road.h"
#include "engine/native/host_block.h"
#include "engine/native/host_status.h"
#include "engine/native/native_use.h"
#include "engine/native/now.h"

namespace engine::incoming {
namespace {

// Carries one answer through the native callback's untyped pointer and brings the result back. It
// holds references into answer's stack frame, so it must not be used after answer returns. code
// starts as kNotAnswered, so a callback that gives up early, or never runs, reads as a failure.
struct AnswerCall {
    HostShared& shared;
    zh* host;
    const assistance::VerifiedAdmission* admission;
    const Pending& request;
    bool accept;
    NativeRights rights;
    AnswerResult outcome{};
    uint32_t code = kNotAnswered;
};

// A remote-help acceptance goes through only for the helper the service admitted, while the pill
// shows, and when the session's gate lets it become the active session.
bool help_allowed(AnswerCall& call) {
    HostShared& shared = call.shared;
    assistance::Session& session = *shared.assistance;
    if (call.admission == nullptr || !session.indicator_ready()) return false;
    // The admission must be for the very viewer at the head of the queue, compared by identity
    // key. Approval is asked for only after this, so a mismatch never reaches the session.
    if (!std::equal(std::begin(call.request.peer.viewer_key),
                    std::end(call.request.peer.viewer_key), call.admission->viewer_key.begin())) {
        return false;
    }
    if (!session.approve(*call.admission)) return false;
    std::optional<host_ticket::TicketCheck> who;
    {
        // The inner lock is held just long enough to identify the peer and is released before the
        // session is asked.
        auto in = shared.inner.lock();
        who = identify_peer(shared, *in, call.request.peer).identity;
    }
    return session.activation_allowed(call.request.peer, who);
}

void apply_answer(void* user) {
    auto& call = *static_cast<AnswerCall*>(user);
    // The host may have begun stopping after answer copied the request. Returning here leaves code
    // at kNotAnswered.
    if (!call.shared.running.load()) return;
    // Only an acceptance has to pass the remote-help conditions; a decline goes straight through.
    if (call.shared.assistance && call.accept && !help_allowed(call)) return;
    call.code =
        zh_answer_request(call.host, call.request.native_id, call.accept ? 1 : 0, call.rights.input,
                          call.rights.clipboard, call.rights.files, &call.outcome);
}

// The block runs on its own thread; when none can be started, on this one.
void start_block(HostShared& shared, Blocking blocking) {
    try {
        std::thread([&shared, b = std::move(blocking)]() mutable {
            shared.block(std::move(b));
        }).detach();
    } catch (const std::system_error&) {
        shared.block(std::move(blocking));
    }
}

// The block of the declined request, named by its own facts.
std::optional<Blocking> blocks_who(const Pending& declined, BlockAnswer block) {
    // No block made means the decline stands alone; a block without a report leaves that part
    // empty.
    auto made = declined_block(declined, std::move(block), now_iso());
    if (!made) return std::nullopt;
    Blocking out{std::move(made->block), std::nullopt};
    if (made->report) {
        out.report = Blocking::Report{std::move(made->report->host_ticket),
                                      std::move(made->report->claimed)};
    }
    return out;
}

}  // namespace

// Works in three steps: copy the head request under the inner lock, answer it through the native
// endpoint without that lock, then start the block or undo what was recorded. An empty result
// means the answer went through; otherwise it is an error text.
std::optional<std::string> answer(Engine& engine, const std::string& req, bool accept,
                                  std::vector<std::string> perms, std::optional<bool> remember,
                                  std::optional<BlockAnswer> block,
                                  const assistance::VerifiedAdmission* admission) {
    HostShared* started = started_host(engine);
    if (started == nullptr) return "host-unavailable";
    HostShared& shared = *started;
    const auto rights = host_permissions(std::move(perms));
    std::optional<Pending> copy;
    std::optional<Blocking> blocking;
    {
        auto in = shared.inner.lock();
        const Pending* head = in->queue.head();
        // Only the head can be answered. If it changed after the user saw the request, the answer
        // is refused as stale instead of falling on whoever is first now.
        if (head == nullptr || head->req != req) return "request-stale";
        copy = *head;
        if (accept) {
            // Recorded before the native call, so the granted rights are already in place when the
            // acceptance takes effect. The end of this method withdraws them if the call fails.
            in->answered = *head;
            in->granted = rights;
            in->remember = remember;
        } else if (block) {
            blocking = blocks_who(*copy, std::move(*block));
        }
    }
    AnswerCall call{shared, nullptr, admission, *copy, accept, native_rights(rights)};
    {
        NativeUse native(shared);
        call.host = native.handle();
        // With no native handle the callback is skipped and call keeps its starting values, which
        // lead to the failure path below.
        if (call.host != nullptr) (void)zn_ep_apply_policy(zh_ep(call.host), apply_answer, &call);
    }
    if (answered(call.outcome, call.code, copy->native_id, accept)) {
        // The block was prepared under the lock but starts only once the decline has gone through,
        // so a failed decline blocks nobody.
        if (blocking) start_block(shared, std::move(*blocking));
        return std::nullopt;
    }
    auto in = shared.inner.lock();
    // The lock was free during the native call, so the record may by now belong to another
    // request. If this call was for id 7 and the record holds id 8, it is left alone.
    if (in->answered && in->answered->native_id == copy->native_id) {
        in->answered.reset();
        in->granted.reset();
        in->remember.reset();
    }
    return std::string(answer_error(call.code));
}

Result<AnswerArgs> answer_args(const nlohmann::json& args) {
    auto read = read_answer_args(args);
    if (!read) return Error{read.error()};
    AnswerArgs a = std::move(read).value();
    // A remember choice belongs to an acceptance, a block to a decline.
    if (!a.accept) a.remember.reset();
    if (a.accept) a.block.reset();
    return a;
}

// Passes no admission. On a host with a remote-help session, help_allowed therefore turns down an
// acceptance made this way, while a decline still works.
std::optional<std::string> answer_ordinary(Engine& engine, AnswerArgs a) {
    return answer(engine, a.req, a.accept, std::move(a.perms), a.remember, std::move(a.block),
                  nullptr);
}

Result<nlohmann::json> engine_answer(Engine& engine, const nlohmann::json& args) {
    auto read = answer_args(args);
    if (!read) return Error{read.error()};
    // A host that serves remote help lets a helper in only through the service's admission.
    auto failed = served_session(engine)
                      ? answer_help_now(engine, std::move(read).value(), system_help_seams())
                      : answer_ordinary(engine, std::move(read).value());
    if (failed) return Error{*failed};
    // Success carries no data, so the caller receives a JSON null; failures arrive as the error
    // text.
    return nlohmann::json(nullptr);
}

}  // namespace engine::incoming
