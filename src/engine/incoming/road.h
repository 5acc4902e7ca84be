#pragma once
// The pieces of the request queue that the host's other callbacks share: identifying a
// requester, the head's mirror and its publication.
#include <optional>
#include <string>

#include "engine/host_ticket.h"
#include "engine/native/state.h"

namespace engine::incoming {

struct Identity {
    std::optional<host_ticket::TicketCheck> identity;  // only an identified one
    bool unknown_key = false;  // the ticket names a key the host does not hold yet
};

// Identifies the requester from its ticket, key and dialled number, or the host's address.
// Takes keys: the caller holds inner.
Identity identify_peer(HostShared& shared, const HostInner& in, const PeerInfo& peer);
// The same with the address read before: the ticket's signature is checked without inner, which
// the engine thread's callbacks would otherwise hold through it while a storm comes in.
Identity identify_peer(HostShared& shared, std::string_view address, const PeerInfo& peer);
std::optional<std::string> name_of(const std::optional<host_ticket::TicketCheck>& identity);

// Mirrors the head into inner (its id and object, and while no session runs its viewer facts).
// The caller holds inner.
void show_head(HostInner& in);

// Hands the head to the window that presents it: the request window's payload, or an update
// for the main window. Takes inner itself: never call it holding inner.
void publish_head(HostShared& shared);

}  // namespace engine::incoming
