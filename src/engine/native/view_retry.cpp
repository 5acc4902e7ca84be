// The returning viewer's retry: the view's pair and key read under the views lock, a ticket for
// the next pair address asked with no lock held, then the connect of the same view under its
// identity, the views lock held from the lookup to the endpoint's connect.
#include "engine/native/view_retry.h"

#include "desk/zv.h"
#include "engine/native/connect.h"
#include "engine/native/now.h"
#include "engine/native/state.h"

namespace engine {
namespace {

using account::sessions::Ticket;
using TicketResult = account::Result<Ticket, account::Failure>;

// What the retry keeps of the view between its lookups.
struct Looked {
    std::shared_ptr<ViewShared> shared;
    std::array<uint8_t, 32> key{};
};

std::optional<Looked> look_up(Engine& engine, const std::string& id) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    if (it == views->end() || !it->second.shared->pair_known) return std::nullopt;
    Looked out{it->second.shared, {}};
    if (zv_identity_public(it->second.handle, out.key.data()) != 0) return std::nullopt;
    return out;
}

// The step under the views lock: the same view, the same key, the tally's new session, the
// connect.
std::optional<std::string> connect_again(Engine& engine, const std::string& id, const Looked& l,
                                         uint64_t host_id, const TicketResult& ticket) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    if (it == views->end() || it->second.shared != l.shared) return std::string(kViewClosed);
    if (!ticket) return ticket.error().code;
    std::array<uint8_t, 32> key{};
    if (zv_identity_public(it->second.handle, key.data()) != 0 || key != l.key ||
        (l.shared->claim && l.shared->claim->viewer_key() != key))
        return std::string(kNativeProof);
    const Ticket& t = ticket.value();
    l.shared->tally.lock()->retried(t.session_id);
    std::optional<SecretText> password = *l.shared->password.lock();
    const std::span<const uint8_t> host_ticket =
        t.host_ticket ? std::span<const uint8_t>(*t.host_ticket) : std::span<const uint8_t>();
    if (connect_try(it->second.handle, host_id, password ? &*password : nullptr, t.net_ticket,
                    host_ticket, &l.shared->pair.host_key) != 0)
        return std::string("network");
    return std::nullopt;
}

// Runs the step under the view's identity: its attempt, else its helper's claim, else its
// native identity. Any failure of a wrapper or the step is an error.
std::optional<std::string> as_view(account::Client& client, const ViewShared& s,
                                   const std::function<std::optional<std::string>()>& step) {
    auto wrapped = [&]() -> std::optional<std::string> {
        if (s.claim) return s.claim->with_claim(client, step);
        auto failed = client.with_native_identity(s.identity, step);
        if (failed) return failed->code;
        return std::nullopt;
    };
    if (!s.attempt) return wrapped();
    auto failed = s.attempt->with_current([&](attempt::State&) -> std::optional<view::Failure> {
        if (auto error = wrapped()) return view::Failure{*error};
        return std::nullopt;
    });
    if (failed) return failed->code;
    return std::nullopt;
}

// The failed progress object, only to the view that is still the one the retry began with.
void report_failure(Engine& engine, const std::string& id, const Looked& l) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    if (it == views->end() || it->second.shared != l.shared || !l.shared->progress) return;
    const nlohmann::json progress = {
        {"attempt", 1},
        {"detail", {{"reason", "service"}}},
        {"path", nullptr},
        {"state", "failed"},
        {"t_mono_ms", (l.shared->now_us() - l.shared->started_us) / 1000}};
    try {
        l.shared->progress(progress);
    } catch (...) {
        // A progress object that cannot be delivered is dropped.
    }
}

}  // namespace

void retry_pair(Binding& b, const std::string& view_id, uint8_t retry) {
    const auto client = b.services ? b.services->client() : nullptr;
    if (!client) return;
    const auto looked = look_up(b.engine, view_id);
    if (!looked) return;
    const ViewShared& s = *looked->shared;
    const auto host_id =
        dial::host_id("", &s.pair.secret, dial::unix_minute(unix_now()), retry).value_or(0);
    const TicketResult ticket = ticket_for(*client, host_id, looked->key, s.agent);
    const auto failed = as_view(
        *client, s, [&] { return connect_again(b.engine, view_id, *looked, host_id, ticket); });
    if (failed) report_failure(b.engine, view_id, *looked);
}

}  // namespace engine
