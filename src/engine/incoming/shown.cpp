// A request's card reported visible: the engine starts the head's answer time, and the new
// deadline is published.
#include "engine/incoming/shown.h"

#include "desk/zh.h"
#include "engine/incoming/clocks.h"
#include "engine/incoming/road.h"
#include "engine/incoming/shell.h"
#include "engine/native/native_use.h"

namespace engine::incoming {
namespace {

// Turns the report of a visible card into a running deadline for the head of the queue. The
// presentation is checked, apply_shown is handed to the engine, and there the engine marks the
// request shown before mark_head stores the deadline and publishes the head again. No lock is held
// while the engine is asked, so the head is looked up once before and once after. The result
// starts as gone and is cleared only when the head has a deadline.
constexpr std::string_view kGone = "request-gone";

struct ShownCall {
    HostShared& shared;
    zh* host;
    std::string_view req;
    std::string_view revision;
    std::optional<std::string> result{std::string(kGone)};
};

// Under publication and inner: the head still this request gets its deadline.
bool mark_head(HostShared& shared, uint64_t native_id, std::string_view req, uint64_t deadline) {
    // Publication is taken before inner, the same order as in the queue's other callbacks; the
    // reverse order could deadlock with them.
    std::lock_guard publication(shared.publication);
    {
        auto in = shared.inner.lock();
        Pending* head = in->queue.head();
        // The head may have changed while no lock was held, and another request must not get this
        // deadline.
        if (head == nullptr || head->native_id != native_id || head->req != req) return false;
        // A deadline already set stays, so a repeated report cannot extend the answer time.
        if (!head->deadline_at) {
            head->deadline_at = deadline;
            head->request["deadline_at"] = deadline;
            head->request["awaiting_show"] = false;
            head->request["timeout_s"] = kAnswerTimeUs / 1'000'000;
        }
        // Copies the head's object into inner, so it must follow the changes above.
        show_head(*in);
    }
    publish_head(shared);
    return true;
}

void apply_shown(void* user) {
    auto& call = *static_cast<ShownCall*>(user);
    HostShared& shared = call.shared;
    if (!shared.running.load() || !incoming_presentation_current(call.req, call.revision)) return;
    uint64_t native_id = 0;
    {
        auto in = shared.inner.lock();
        const Pending* head = in->queue.head();
        if (head == nullptr || head->req != call.req) return;
        if (head->deadline_at) {
            call.result.reset();
            return;
        }
        native_id = head->native_id;
    }
    // No lock of ours here: the engine may report the request gone right away.
    RequestRecord copy{};
    if (zn_ep_request_shown(zh_ep(call.host), native_id, &copy) != 2) return;
    const uint64_t deadline = wall_deadline(copy.deadline_us, read_clocks());
    if (mark_head(shared, native_id, call.req, deadline)) call.result.reset();
}

}  // namespace

std::optional<std::string> shown(Engine& engine, std::string_view req, std::string_view revision) {
    HostShared* started = started_host(engine);
    if (started == nullptr) return "host-unavailable";
    NativeUse native(*started);
    if (native.handle() == nullptr) return "host-unavailable";
    // The call lives on this stack and its result is read right after the engine returns, so the
    // callback must have finished by then. If it never ran, the answer is still request-gone.
    ShownCall call{*started, native.handle(), req, revision};
    (void)zn_ep_apply_policy(zh_ep(call.host), apply_shown, &call);
    return call.result;
}

std::optional<std::string> request_shown(Engine& engine, std::string_view req,
                                         std::string_view revision) {
    if (!incoming_presentation_current(req, revision)) return std::string(kGone);
    return shown(engine, req, revision);
}

}  // namespace engine::incoming
