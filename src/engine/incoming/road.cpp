// The request queue's callbacks on the engine thread: arrivals and departures, the head's mirror
// and its publication, and the retirement of every request when the host stops.
#include "engine/incoming.h"

#include <algorithm>

#include "desk/zh.h"
#include "engine/incoming/chime.h"
#include "engine/incoming/clocks.h"
#include "engine/incoming/events.h"
#include "engine/incoming/road.h"
#include "engine/incoming/shell.h"
#include "engine/native/host_callbacks.h"
#include "engine/native/host_status.h"
#include "engine/native/service_keys.h"

namespace engine::incoming {
namespace {

using host_ticket::TicketCheck;

std::array<uint8_t, 32> key_of(const PeerInfo& peer) {
    std::array<uint8_t, 32> key{};
    std::copy(std::begin(peer.viewer_key), std::end(peer.viewer_key), key.begin());
    return key;
}

struct Arrived {
    nlohmann::json request;
    bool window = false;
    bool fetch = false;
};

// Under publication: the request queued (its object and window) or refused (none). What the
// request is made of is read in one short hold of inner and the request is made after it (the
// ticket's signature, the object): only the callers of publication change the queue, so the
// window read before is the one the queue would give, and the list of blocks copied is the one a
// hold of inner through all of it would have seen had the arrival come a moment earlier.
std::optional<Arrived> queue_arrival(HostShared& shared, const RequestRecord& record) {
    if (!shared.running.load()) return std::nullopt;
    const std::string fingerprint = text(record.peer.fingerprint);
    ArrivalFacts facts;
    std::string address;
    blocked::Blocks blocks;
    {
        auto in = shared.inner.lock();
        address = in->address;
        blocks = in->blocks;
        facts.contact = contact_of(fingerprint, in->pairs, in->known_viewers);
        facts.window = in->queue.empty() ? !MAIN_FOCUSED.load() : in->queue.head()->window;
    }
    const Identity who = identify_peer(shared, address, record.peer);
    if (blocks.refuses(fingerprint, name_of(who.identity))) return std::nullopt;
    facts.run_tag = shared.run_tag;
    facts.identity = who.identity;
    facts.temporary = shared.assistance != nullptr;
    facts.requested_perms = host_permissions(default_host_permissions());
    facts.clocks = read_clocks();
    auto pending = arrival(record, facts);
    if (!pending) return std::nullopt;
    auto in = shared.inner.lock();
    if (!in->queue.add(std::move(*pending))) return std::nullopt;
    show_head(*in);
    Arrived out{{}, facts.window, who.unknown_key};
    for (const auto& p : in->queue.items()) {
        if (p.native_id == record.ask_number) out.request = p.request;
    }
    return out;
}

}  // namespace

Identity identify_peer(HostShared& shared, const HostInner& in, const PeerInfo& peer) {
    return identify_peer(shared, std::string_view(in.address), peer);
}

Identity identify_peer(HostShared& shared, std::string_view address, const PeerInfo& peer) {
    TicketCheck check =
        shared.identify(ticket_of(peer), key_of(peer), peer.looked_up_by, address);
    Identity out;
    out.unknown_key = check.kind == TicketCheck::Kind::unknown_key;
    if (check.kind == TicketCheck::Kind::identified) out.identity = std::move(check);
    return out;
}

std::optional<std::string> name_of(const std::optional<TicketCheck>& identity) {
    return identity ? std::optional(identity->name) : std::nullopt;
}

void show_head(HostInner& in) {
    const Pending* head = in.queue.head();
    in.head_req = head ? std::optional(head->req) : std::nullopt;
    in.head_request = head ? std::optional(head->request) : std::nullopt;
    if (in.session) return;
    if (head) {
        in.viewer.identity = head->identity;
        const auto ticket = ticket_of(head->peer);
        in.viewer.ticket.assign(ticket.begin(), ticket.end());
        in.viewer.key = key_of(head->peer);
        in.viewer.dialed = head->peer.looked_up_by;
        in.viewer.device = text(head->peer.name);
        in.viewer.fingerprint = text(head->peer.fingerprint);
    } else if (!in.answered) {
        in.viewer.identity.reset();
        in.viewer.ticket.clear();
        in.viewer.device.clear();
        in.viewer.fingerprint.clear();
    }
}

void publish_head(HostShared& shared) {
    if (!shared.running.load()) return;
    nlohmann::json payload;
    bool window = false;
    {
        auto in = shared.inner.lock();
        const Pending* head = in->queue.head();
        if (!head) return;
        window = head->window;
        payload = window ? window_payload(*head, in->address_rotates.value_or(in->rotating),
                                          in->queue.size() - 1)
                         : head->request;
    }
    if (window) {
        request_incoming(payload);
    } else {
        shared.app.emit("engine-incoming", update_event(prepare_foreground_incoming(payload)));
    }
}

int on_incoming(void* user, const RequestRecord* request) {
    if (user == nullptr || request == nullptr) return 0;
    auto& shared = *static_cast<HostShared*>(user);
    if (!shared.running.load()) return 0;
    std::lock_guard publication(shared.publication);
    const auto arrived = queue_arrival(shared, *request);
    if (!arrived) return 0;
    shared.app.emit("engine-incoming", arrival_event(arrived->request, arrived->window));
    ring_chime();
    publish_head(shared);
    // fetch_keys lets only the first caller start a fetch.
    if (arrived->fetch && !arrived->request["viewer_name"].is_string()) shared.fetch_keys();
    return -1;
}

void on_gone(void* user, uint64_t native_id, uint32_t code) {
    if (user == nullptr) return;
    auto& shared = *static_cast<HostShared*>(user);
    if (!shared.running.load()) return;
    {
        std::lock_guard publication(shared.publication);
        // A stop that retired the queue meanwhile has already reported every request.
        if (!shared.running.load()) return;
        const std::string req = request_id(shared.run_tag, native_id);
        {
            auto in = shared.inner.lock();
            in->queue.remove(native_id);
            show_head(*in);
        }
        close_incoming_for(req);
        shared.app.emit("engine-incoming", gone_event(req, reason_text(code)));
        publish_head(shared);
    }
    if (shared.running.load() && ordered_publication(shared) && shared.running.load()) {
        publish_status(shared);
    }
}

void retire(HostShared& shared) {
    std::lock_guard publication(shared.publication);
    shared.running.store(false);
    const auto taken = shared.inner.lock()->queue.take_all();
    for (const auto& p : taken) {
        close_incoming_for(p.req);
        shared.app.emit("engine-incoming", gone_event(p.req, "cancelled"));
    }
}

}  // namespace engine::incoming
