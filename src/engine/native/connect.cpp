// The viewer connect: from the typed address to a registered view whose endpoint is connecting,
// or an error text with nothing left open.
#include "engine/native/connect.h"

#include <sodium.h>

#include "base/hex.h"
#include "desk/zv.h"
#include "engine/native/folders.h"
#include "engine/native/host_start.h"
#include "engine/native/host_system.h"
#include "engine/native/log.h"
#include "engine/native/now.h"
#include "engine/native/view_callbacks.h"
#include "engine/native/view_close.h"
#include "engine/native/view_end.h"
#include "engine/native/view_lease.h"
#include "mcp/names.h"

namespace engine {
namespace {

using account::sessions::Ticket;

struct Target {
    uint64_t host_id = 0;
    std::optional<dial::Pair> pair;
};

// The pair's keys and the host id to dial: "not_found" for a bad pair or an address without one.
Result<Target> target_of(const ConnectRequest& r) {
    Target t;
    if (r.pair) {
        // Keys that do not parse end the connect here, before any request to the account service.
        // The secret then takes part in working out the host id, so the pair has to come first.
        t.pair = dial::Pair::from_hex(r.pair->secret, r.pair->host_key);
        if (!t.pair) return Error{std::string(kNotFound)};
    }
    // The id is worked out once, for the current minute. The ticket request and the endpoint's
    // connect both use this stored value, so they name the same host even if the minute changes
    // between them.
    const auto id = dial::host_id(r.address, t.pair ? &t.pair->secret : nullptr,
                                  dial::unix_minute(unix_now()), 0);
    if (!id) return Error{std::string(kNotFound)};
    t.host_id = *id;
    return t;
}

// The first hold of the computer's mark: whether it is held, or "busy:" and the holding device.
Result<bool> first_hold(account::Client& client, const std::optional<std::string>& computer,
                        const std::string& lease) {
    if (!computer) return false;
    auto failed = client.live_hold(*computer, false, lease);
    if (!failed) return true;
    // Only a mark held by another device stops the connect. Any other failure is logged and
    // answered with false: the session goes on unmarked, and open_view then starts no lease
    // keeping for it.
    if (failed->code == account::failure::kBusy)
        return Error{"busy:" + failed->device.value_or("")};
    log_as(kAppTag, "live: not marked (" + failed->code + ")");
    return false;
}

// The text as a lasting C string, or the position of its first NUL.
Result<const char*> c_text(CStrings& strings, std::string_view text) {
    // A C string would silently end at the first NUL, so such a text is refused instead of cut:
    // "ab", NUL, "c" gives position 2. In start_texts this fails the whole connect with that text.
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos)
        return Error{"nul byte found in provided data at position: " + std::to_string(nul)};
    return strings.add(text);
}

// The three pointers borrow from strings, so the struct must stay alive while the viewer starts.
// Afterwards open_view moves strings into the View, which keeps them beside the handle.
struct Texts {
    CStrings strings;
    const char* rendezvous = nullptr;
    uint16_t port = 0;
    const char* folder = nullptr;
    const char* name = nullptr;
};

Result<Texts> start_texts(const std::string& folder) {
    Texts t;
    const dial::HostPort rv = rendezvous();
    auto host = c_text(t.strings, rv.host);
    if (!host) return Error{host.error()};
    t.rendezvous = host.value();
    t.port = rv.port;
    auto name = c_text(t.strings, computer_name());
    if (!name) return Error{name.error()};
    t.name = name.value();
    auto path = t.strings.add(folder);
    if (!path) return Error{path.error()};
    t.folder = path.value();
    return t;
}

zv* start_viewer(const Texts& t, bool relay, ViewShared* shared) {
    ViewerConfig c{};
    c.rendezvous_host = t.rendezvous;
    c.rendezvous_port = t.port;
    c.state_dir = t.folder;
    c.name = t.name;
    c.mode = relay ? 2 : 0;
    // The viewer gets a raw pointer with no share in the ownership. Opened holds the shared_ptr
    // during the connect and the View holds another, so the state outlives the start.
    c.user = shared;
    c.status_cb = view_status;
    c.session_cb = view_session;
    c.event_cb = view_control;
    return zv_new(&c);
}

// What the connect step and its failure path share. The request and the client are references into
// open_view's caller, so an Opened must not outlive that call.
struct Opened {
    ConnectRequest& request;
    account::Client& client;
    uint64_t host_id = 0;
    Ticket ticket;
    std::shared_ptr<ViewShared> shared;
    zv* handle = nullptr;
};

// The step under the identity (or claim): the claim's key checked, the view registered under its
// id, the connect asked for. Sets inserted once the view is in the engine's views.
std::optional<std::string> register_and_connect(Binding& b, Opened& o, View& view, bool& inserted) {
    // A claim is bound to one viewer key. The handle's public key must be readable and equal to it
    // before the view is registered, so a mismatch leaves inserted false and the view still with
    // the caller.
    if (o.shared->claim) {
        std::array<uint8_t, 32> key{};
        if (zv_identity_public(o.handle, key.data()) != 0 || key != o.shared->claim->viewer_key())
            return std::string(kNativeProof);
    }
    // This lock is held to the end of the function. The duplicate check and the insertion are
    // therefore one step, and no other thread can take the view out between its registration and
    // the connect call.
    auto views = b.engine.views.lock();
    // Returns before the move below, so the new view is still whole for close_failed to retire,
    // and the view already under this id is untouched.
    if (views->contains(o.shared->view_id)) return std::string(kIdInUse);
    views->emplace(o.shared->view_id, std::move(view));
    // Set before the connect is tried: if that fails, the view has already been moved into the
    // map, and close_failed must not retire the emptied local one.
    inserted = true;
    const std::span<const uint8_t> host_ticket =
        o.ticket.host_ticket ? std::span<const uint8_t>(*o.ticket.host_ticket)
                             : std::span<const uint8_t>();
    // Without a known pair no host key is expected, and connect_try passes null for it.
    const auto* expected = o.shared->pair_known ? &o.shared->pair.host_key : nullptr;
    const SecretText* password = o.request.password ? &*o.request.password : nullptr;
    if (connect_try(o.handle, o.host_id, password, o.ticket.net_ticket, host_ticket, expected) != 0)
        return std::string("network");
    return std::nullopt;
}

// Runs the step inside the attempt (when there is one) and the claim or identity wrapper.
std::optional<std::string> connect_step(Binding& b, Opened& o, View& view, bool& inserted) {
    // Kept outside the step because with_native_identity answers with a failure of its own. When
    // the step failed, its exact text, such as kIdInUse, is reported; the wrapper's code is used
    // when the step left no error.
    std::optional<std::string> step_error;
    auto step = [&]() -> std::optional<std::string> {
        step_error = register_and_connect(b, o, view, inserted);
        return step_error;
    };
    auto wrapped = [&]() -> std::optional<std::string> {
        if (o.shared->claim) return o.shared->claim->with_claim(o.client, step);
        auto failed = o.client.with_native_identity(o.shared->identity, step);
        if (!failed) return std::nullopt;
        return step_error ? step_error : std::optional<std::string>(failed->code);
    };
    if (!o.shared->attempt) return wrapped();
    // The step's text travels through the attempt as a failure code and is taken out again below,
    // so callers see the same text with or without an attempt. A failure of with_current itself
    // comes out the same way.
    auto failed =
        o.shared->attempt->with_current([&](attempt::State&) -> std::optional<view::Failure> {
            if (auto error = wrapped()) return view::Failure{*error};
            return std::nullopt;
        });
    if (!failed) return std::nullopt;
    return failed->code;
}

// A failed connect step: the view (retired first when it never reached the views) closed, with
// a 10 s wait for the close.
std::string close_failed(Binding& b, Opened& o, View& view, bool inserted, std::string error) {
    // An inserted view already belongs to the engine's views. One that was not is handed to the
    // retired views, so in both cases the engine owns it before the close begins.
    if (!inserted) b.engine.retired_views.lock()->push_back(std::move(view));
    auto close =
        assistance::begin_view_close(b, o.shared->view_id, o.shared->attempt, true, o.shared);
    // The error that started this is returned when no close could be begun or when the close ended
    // without a text. A wait that runs out gives kClosePending, and a text from the close itself
    // replaces the error.
    if (!close) return error;
    auto outcome = close->wait(timer_of(b.services.get()), assistance::kCloseWaitUs);
    if (!outcome) return std::string(assistance::kClosePending);
    return outcome->value_or(error);
}

// What the connect has before its viewer starts.
struct Prepared {
    uint64_t connect_us = 0;
    Target target;
    std::shared_ptr<account::Client> client;
    account::NativeIdentity identity;
    std::string lease;
    bool held = false;
    std::string folder;
    Ticket ticket;
};

// The host id, the account, the first hold, the viewer's folder and key, and the ticket.
Result<Prepared> prepare(Binding& b, const ConnectRequest& r) {
    Prepared p;
    // Read before the account calls, so their time counts as part of the connect. open_view takes
    // a second reading shortly before the viewer starts.
    p.connect_us = timer_of(b.services.get()).clock().now_us();
    auto target = target_of(r);
    if (!target) return Error{target.error()};
    p.target = std::move(target).value();
    p.client = b.services ? b.services->client() : nullptr;
    if (!p.client) return Error{std::string(kSignedOut)};
    auto identity = p.client->native_identity();
    if (!identity) return Error{identity.error().code};
    p.identity = std::move(identity).value();
    p.lease = account::live::new_lease();
    // The mark is tried before a ticket is asked for, so a computer busy on another device costs
    // no ticket.
    auto held = first_hold(*p.client, r.computer, p.lease);
    if (!held) return Error{held.error()};
    p.held = held.value();
    auto folder = state_dir(b.app.folders(), "viewer");
    if (!folder) return Error{folder.error()};
    if (auto path = c_path(folder.value()); !path) return Error{path.error()};
    p.folder = std::move(folder).value();
    // Created engaged so that the key can be written straight into it. If the key cannot be read
    // it is reset, and the ticket is requested without one.
    std::optional<std::array<uint8_t, 32>> viewer_key(std::in_place);
    if (zn_identity_public(p.folder.c_str(), viewer_key->data()) != 0) viewer_key.reset();
    auto ticket = ticket_for(*p.client, p.target.host_id, viewer_key, r.agent.has_value());
    if (!ticket) {
        // Runs whether or not the first hold succeeded, with the same lease that was offered then.
        live_release(*p.client, r.computer, p.lease);
        return Error{ticket.error().code};
    }
    p.ticket = std::move(ticket).value();
    return p;
}

// From the ticket on: the viewer started, registered and asked to connect.
Result<std::string> open_view(Binding& b, ConnectRequest& r, Prepared& p) {
    // Copied now because the ticket is moved into Opened below, while the id is still needed for
    // the statistics and the answer.
    const std::string id = p.ticket.session_id;
    auto texts = start_texts(p.folder);
    if (!texts) return Error{texts.error()};
    // Asked before the viewer is made, so a refusal comes while there is no native handle to
    // close.
    if (r.attempt) {
        if (auto failed = r.attempt->native_starting(id)) return Error{failed->code};
    }
    const uint64_t started_us = timer_of(b.services.get()).clock().now_us();
    ViewStart start{id,
                    started_us,
                    p.connect_us,
                    std::string(mcp::names::kAppVersion),
                    p.identity,
                    r.progress,
                    r.claim,
                    r.attempt,
                    r.password,
                    p.target.pair,
                    r.agent.has_value()};
    Opened o{r, *p.client, p.target.host_id, std::move(p.ticket), nullptr, nullptr};
    o.shared = std::make_shared<ViewShared>(b.app, b.services, std::move(start));
    o.handle = start_viewer(texts.value(), r.relay, o.shared.get());
    // There is no handle and no View yet, so close_failed does not apply. The attempt is told that
    // the native side is closed, and the mark is given back here.
    if (o.handle == nullptr) {
        if (r.attempt) r.attempt->native_closed();
        o.shared.reset();
        live_release(*p.client, r.computer, p.lease);
        return Error{std::string(kEngineDidNotStart)};
    }
    // The shared state has to exist before the viewer, which takes its address, so the handle can
    // be filled in only now.
    o.shared->handle.store(o.handle);
    if (r.computer && p.held) {
        *o.shared->stop_armed.lock() = true;
        keep_lease(b.engine, p.client, *r.computer, p.lease, o.shared->signals);
    }
    // The strings move in here, so the texts the viewer was started with last as long as the View.
    View view{std::move(texts.value().strings), o.handle, o.shared};
    bool inserted = false;
    if (auto error = connect_step(b, o, view, inserted))
        return Error{close_failed(b, o, view, inserted, std::move(*error))};
    // Reached once the endpoint has taken the request; the id returned means a registered view
    // that is connecting, not one that is connected.
    watch_stats(b, id);
    return id;
}

}  // namespace

account::Result<Ticket, account::Failure> ticket_for(
    account::Client& client, uint64_t host_id,
    const std::optional<std::array<uint8_t, 32>>& viewer_key, bool agent) {
    const std::string id = std::to_string(host_id);
    auto ticket = client.session_ticket(id, viewer_key, agent);
    // The second answer replaces the first, even when it fails too. Other failure codes are
    // returned unchanged after one request, as is any failure of an agent's request.
    if (!ticket && ticket.error().code == account::failure::kNetwork && viewer_key && !agent)
        ticket = client.session_ticket(id, std::nullopt, agent);
    return ticket;
}

int32_t connect_try(zv* viewer, uint64_t host_id, const SecretText* password,
                    std::span<const uint8_t> ticket, std::span<const uint8_t> host_ticket,
                    const std::array<uint8_t, 32>* expected_host_key) {
    // The struct only borrows: password, tickets and host key stay in the caller's storage, which
    // must last through the call. An empty host ticket goes as null with length 0.
    ConnectArgs args{};
    args.target = host_id;
    args.password = password ? password->c_str_or_null() : nullptr;
    args.ticket = ticket.data();
    args.ticket_len = ticket.size();
    args.auth_info = host_ticket.empty() ? nullptr : host_ticket.data();
    args.auth_info_len = host_ticket.size();
    args.expected_host_key = expected_host_key ? expected_host_key->data() : nullptr;
    return zn_ep_connect_with(zv_ep(viewer), &args);
}

Result<std::string> connect_native(Binding& b, ConnectRequest r) {
    // Nothing native has been started when this fails, so its error is returned as it is; later
    // failures do their closing inside open_view.
    auto ready = prepare(b, r);
    if (!ready) return Error{ready.error()};
    return open_view(b, r, ready.value());
}

}  // namespace engine
