// The hosted session callback: at the start who the viewer is, the session's rights, its pair and
// the address mode it is told; at the end every trace of the session and the pending requests.
#include "engine/native/host_session.h"

#include <sodium.h>

#include <algorithm>

#include "base/hex.h"
#include "desk/zh.h"
#include "engine/incoming/answer_rules.h"
#include "engine/incoming/road.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/host_callbacks.h"
#include "engine/native/host_status.h"
#include "engine/native/host_system.h"
#include "engine/native/log.h"
#include "engine/native/native_use.h"
#include "engine/native/now.h"

namespace engine {
namespace {

using incoming::same_requester;
using incoming::ticket_of;

// Chosen by take_over while inner is held and carried out by session_started afterwards, since
// add_pair and forget_pair lock inner themselves.
enum class PairAction { none, keep, add, forget };

// What take_over decided, copied out of the host record so that session_started can act on it
// without holding inner.
struct Start {
    std::optional<PeerInfo> peer;
    bool fetch = false;
    bool settings_changed = false;
    std::optional<std::string> name;  // the signed name, when identified
    std::string device;
    std::string fingerprint;
    std::vector<std::string> rights;
    bool default_rights = false;
    PairAction pair = PairAction::none;
    bool blocked = false;
};

// The host lock is held just for the read, and the handle may be null, so callers test it each
// time.
zh* native(HostShared& shared) {
    return *shared.host.lock();
}

std::array<uint8_t, 32> key_of(const PeerInfo& peer) {
    std::array<uint8_t, 32> key{};
    std::copy(std::begin(peer.viewer_key), std::end(peer.viewer_key), key.begin());
    return key;
}

// A remote-help host goes on only for the helper its gate approved.
bool help_session_allowed(HostShared& shared, const std::optional<PeerInfo>& peer) {
    // Without a peer nobody can be matched to the approval, so the session is refused. An
    // unidentified viewer and an agent are refused as well.
    if (!peer) return false;
    std::optional<host_ticket::TicketCheck> who;
    {
        auto in = shared.inner.lock();
        who = incoming::identify_peer(shared, *in, *peer).identity;
    }
    return who && !who->agent && shared.assistance->activated(key_of(*peer), who->name, unix_now());
}

// Steps under inner: the viewer's facts, rights and pair action.
void take_over(HostShared& shared, HostInner& in, Start& s, uint64_t epoch) {
    in.head_req.reset();
    in.head_request.reset();
    in.session_peer = s.peer;
    // An earlier answer counts only for the same requester coming in without a password. Otherwise
    // the rights, the remember choice and the fingerprint left by that answer are dropped, so that
    // another viewer does not inherit them.
    const bool answered_here = in.answered && s.peer && s.peer->password_proven == 0 &&
                               same_requester(in.answered->peer, *s.peer);
    if (!answered_here) {
        in.granted.reset();
        in.remember.reset();
        in.viewer.fingerprint.clear();
    }
    // The admission is taken out whether it matches or not, so it serves one session start at
    // most. Its rights replace those of the answer only if both the requester and the way the
    // password was proven agree.
    if (auto admitted = std::exchange(in.admitted, std::nullopt)) {
        if (s.peer && same_requester(admitted->peer, *s.peer) &&
            admitted->peer.password_proven == s.peer->password_proven) {
            in.granted = std::move(admitted->rights);
        }
    }
    in.answered.reset();
    in.viewer.identity.reset();
    if (s.peer) {
        const PeerInfo& p = *s.peer;
        if (std::string device = text(p.name); !device.empty()) in.viewer.device = device;
        const auto who = incoming::identify_peer(shared, in, p);
        in.viewer.identity = who.identity;
        s.fetch = who.unknown_key;
        const auto ticket = ticket_of(p);
        in.viewer.ticket.assign(ticket.begin(), ticket.end());
        in.viewer.key = key_of(p);
        in.viewer.dialed = p.looked_up_by;
        // A peer without a name keeps the device text already in the record; the fingerprint
        // stands in only when that is empty too.
        if (in.viewer.device.empty()) in.viewer.device = text(p.fingerprint);
        // Checked before anything is remembered of this viewer.
        s.blocked = in.blocks.refuses(text(p.fingerprint), incoming::name_of(who.identity));
    }
    s.name = incoming::name_of(in.viewer.identity);
    s.device = in.viewer.device;
    // Empty unless the session follows an answer given here, because the reset above clears it. A
    // viewer who came by password is therefore neither added to the known viewers nor paired.
    s.fingerprint = std::exchange(in.viewer.fingerprint, std::string());
    const auto remember = std::exchange(in.remember, std::nullopt);
    // A blocked viewer leaves with no rights, no pair action and no session entry; session_started
    // then ends the connection.
    if (s.blocked) return;
    if (auto granted = std::exchange(in.granted, std::nullopt)) {
        if (!s.fingerprint.empty() &&
            std::ranges::find(in.known_viewers, s.fingerprint) == in.known_viewers.end()) {
            in.known_viewers.push_back(s.fingerprint);
            s.settings_changed = true;
        }
        s.rights = host_permissions(std::move(*granted));
        // A pair is touched only while the address rotates and the answer carried a remember
        // choice; an absent choice leaves an existing pair alone.
        if (in.rotating && !s.fingerprint.empty() && remember) {
            // Whole minutes since 1970, capped to fit 32 bits: 1700000000 seconds become 28333333.
            const uint64_t minute = std::min<uint64_t>(unix_now() / 60, UINT32_MAX);
            const bool came_back = s.peer && in.pairs.came_by(s.fingerprint, s.peer->looked_up_by,
                                                              static_cast<uint32_t>(minute));
            // Remembering a viewer who came in through its pair keeps that pair; any other
            // remembered viewer gets a new secret through add_pair. A choice not to remember
            // removes the pair if there is one.
            if (*remember) {
                s.pair = came_back ? PairAction::keep : PairAction::add;
            } else if (in.pairs.has_key(s.fingerprint)) {
                s.pair = PairAction::forget;
            }
        }
    } else {
        s.rights = host_permissions(default_host_permissions());
        s.default_rights = true;
    }
    in.session = nlohmann::json{{"viewer_name", s.name.value_or(s.device)},
                                {"viewer_device", s.device},
                                {"since", now_iso()},
                                {"epoch", std::to_string(epoch)},
                                {"instance", shared.run_tag},
                                {"perms", s.rights},
                                {"agent", in.viewer.identity && in.viewer.identity->agent}};
}

void readdress(HostShared& shared) {
    if (shared.addressing_checked()) {  // an error text
        log_as(kAppTag, "discovery addressing could not be applied");
    }
}

// While an owner binding is in force, one of the kMaxPairs places is held back. With a limit of 8,
// a new viewer is let in at 6 usable pairs and refused at 7, as 7 + 1 reaches 8. A viewer already
// paired takes no new place, and entries whose secret does not decode are not counted.
bool owner_place_taken(const HostInner& in, std::string_view fingerprint) {
    if (!in.owner_binding || in.pairs.has_key(fingerprint)) return false;
    size_t decodable = 0;
    for (const auto& p : in.pairs.entries()) {
        if (auto secret = pairs::secret_of(p.secret)) {
            sodium_memzero(secret->data(), secret->size());
            ++decodable;
        }
    }
    return decodable + 1 >= pairs::kMaxPairs;
}

// Gets a fresh secret and key from the endpoint, stores them under inner, then writes the file and
// hands the addressing over again. Each early return leaves the stored pairs unchanged.
void add_pair(HostShared& shared, const Start& s) {
    std::array<uint8_t, 32> secret{};
    std::array<uint8_t, 32> key{};
    {
        // The native use ends with this block, before inner is locked below.
        NativeUse native(shared);
        if (native.handle() == nullptr) return;
        if (zn_ep_pair(zh_ep(native.handle()), secret.data(), key.data()) != 0) return;
    }
    bool added = false;
    {
        auto in = shared.inner.lock();
        if (owner_place_taken(*in, s.fingerprint)) {
            sodium_memzero(secret.data(), secret.size());
            return;
        }
        pairs::Pair pair;
        // Derived from the fingerprint, so pairing the same viewer again gives the same id.
        pair.id = "p-" + s.fingerprint;
        pair.key = s.fingerprint;
        pair.viewer_pk = base::to_hex(key);
        pair.secret = base::to_hex(secret);
        pair.name = s.name.value_or(s.device);
        pair.device = s.device;
        pair.since = now_iso();
        added = in->pairs.upsert(std::move(pair));
    }
    // The raw secret is wiped on this path and on the refusal above; the pair keeps its own hex
    // copy.
    sodium_memzero(secret.data(), secret.size());
    if (!added) {
        log_as(kAppTag, fill("{}, computers are allowed back already: no more",
                             {std::to_string(pairs::kMaxPairs)}));
        return;
    }
    shared.save_pairs();
    readdress(shared);
    shared.tell("pair", computer_name());
}

void forget_pair(HostShared& shared, const Start& s) {
    // The lock ends with the condition, so inner is free again for the save. An unknown key writes
    // and tells nothing.
    if (!shared.inner.lock()->pairs.remove_key(s.fingerprint)) return;
    shared.save_pairs();
    readdress(shared);
    shared.tell("pair", "");
}

}  // namespace

// Settles who the viewer is first, then applies the rights, saves what changed, acts on the pair
// and tells the address mode. The two refusals return early, so none of those later steps run for
// a refused viewer.
void session_started(HostShared& shared) {
    Start s;
    uint64_t epoch = 0;
    if (zh* host = native(shared)) {
        PeerInfo peer{};
        if (zh_peer(host, &peer) == 0) s.peer = peer;
        epoch = zn_ep_video_epoch(zh_ep(host));
    }
    // Comes before take_over, so a viewer the helper gate refuses leaves nothing in the host
    // record.
    if (shared.assistance && !help_session_allowed(shared, s.peer)) {
        if (zh* host = native(shared)) zh_end_session(host);
        assistance::request_end_scoped(shared, shared.assistance);
        return;
    }
    // inner stays locked for the whole call and is released at the end of this statement; the
    // steps below lock it again where they need it.
    take_over(shared, *shared.inner.lock(), s, epoch);
    if (s.blocked) {
        log_as(kAppTag, "a blocked account came in with the password: the session ends");
        if (zh* host = native(shared)) zh_end_session(host);
        publish_status(shared);
        return;
    }
    // Asked for only when the session's rights include input and the system does not yet allow
    // control.
    if (std::ranges::find(s.rights, "input") != s.rights.end() && zh_can_control() == 0) {
        (void)shared.app.post([] { zh_ask_control(); });
    }
    if (s.default_rights) {
        // An earlier admission may have narrowed the native rights; the default is all of them.
        if (zh* host = native(shared)) {
            zh_set_input(host, 1);
            zh_set_clipboard(host, 1);
        }
    }
    if (s.fetch) shared.fetch_keys();
    if (s.settings_changed) shared.save_settings();
    switch (s.pair) {
        case PairAction::none:
            break;
        case PairAction::keep:
            log_as(kAppTag, "came back by its pair: the pair stays as it was");
            break;
        case PairAction::add:
            add_pair(shared, s);
            break;
        case PairAction::forget:
            forget_pair(shared, s);
            break;
    }
    bool rotating = true;
    {
        auto in = shared.inner.lock();
        // The mode reported by the engine wins over the chosen one. Right after
        // engine_set_address_mode nothing is reported, so a choice of "fixed" is told as "fixed".
        rotating = in->address_rotates.value_or(in->rotating);
    }
    shared.tell("address", rotating ? "rotating" : "fixed");
    publish_status(shared);
}

void session_ended(HostShared& shared) {
    if (shared.assistance) assistance::request_end_scoped(shared, shared.assistance);
    {
        // Everything is cleared under one hold of inner, so no other holder of the lock sees a
        // half-ended session.
        auto in = shared.inner.lock();
        in->head_req.reset();
        in->head_request.reset();
        in->session_peer.reset();
        in->admitted.reset();
        in->answered.reset();
        (void)in->queue.take_all();
        in->session.reset();
        in->viewer.device.clear();
        in->viewer.fingerprint.clear();
        in->granted.reset();
        in->viewer.identity.reset();
        in->viewer.ticket.clear();
        in->remember.reset();
        // The host lock is taken here while inner is held; code holding the host lock must
        // therefore not wait for inner. Allowing both again keeps narrowed rights from reaching
        // the next session.
        if (zh* host = native(shared)) {
            zh_set_input(host, 1);
            zh_set_clipboard(host, 1);
        }
    }
    publish_status(shared);
}

}  // namespace engine
