// The admission guard the engine asks about every requester before it queues the request.
#include "base/hex.h"
#include "desk/zh.h"
#include "engine/incoming.h"
#include "engine/incoming/admission.h"
#include "engine/incoming/answer_rules.h"
#include "engine/incoming/road.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/host_status.h"
#include "engine/native/now.h"

namespace engine::incoming {
namespace {

// The owner's enabled grant for the requester's identity key; none without a binding or grants.
std::optional<GrantRights> grant_rights(const HostInner& in, const PeerInfo& peer) {
    // Reads the binding and the grants in place, so the caller must hold the inner lock; admit
    // does so while decide runs.
    if (!in.owner_binding || !in.grants) return std::nullopt;
    const auto rights = in.grants->allowed(in.owner_binding->account_id, in.owner_binding->host_key,
                                           base::to_hex(peer.viewer_key));
    if (!rights) return std::nullopt;
    return GrantRights{rights->input, rights->clipboard, rights->files};
}

}  // namespace

int admit(void* user, const PeerInfo* peer) {
    if (user == nullptr || peer == nullptr) return -1;
    auto& shared = *static_cast<HostShared*>(user);
    if (!shared.running.load() || *shared.host.lock() == nullptr) return -1;
    Verdict verdict;
    {
        std::string address;
        {
            auto in = shared.inner.lock();
            // Clears the previous admission before judging this requester, so a refusal or a
            // question leaves no earlier peer's rights behind. The address is copied so that
            // identify_peer runs without this lock.
            in->admitted.reset();
            address = in->address;
        }
        AdmissionFacts facts;
        facts.identity = identify_peer(shared, address, *peer).identity;
        // Taken again for the block list and held through decide, because the grant look-up reads
        // the same state.
        auto in = shared.inner.lock();
        facts.blocked = in->blocks.refuses(text(peer->fingerprint), name_of(facts.identity));
        facts.password = peer->password_proven != 0;
        facts.assistance = shared.assistance != nullptr;
        verdict = decide(
            facts,
            [&](const host_ticket::TicketCheck& who) {
                return shared.assistance->request_allowed(*peer, who, unix_now());
            },
            [&] { return grant_rights(*in, *peer); });
    }
    // Refuse and ask leave here as -1 and 0, before any rights are recorded or switched on.
    if (verdict.admission != Admission::admit) return static_cast<int>(verdict.admission);
    const auto rights = host_permissions(std::move(verdict.rights));
    // The host was last checked before the requester was identified and judged, and it may have
    // stopped since. It is therefore fetched and tested again.
    zh* host = *shared.host.lock();
    if (host == nullptr || !shared.running.load()) return -1;
    shared.inner.lock()->admitted = Admitted{*peer, rights};
    const NativeRights native = native_rights(rights);
    // Both switches are set either way, so a right this grant lacks is turned off instead of
    // keeping its former setting.
    zh_set_input(host, native.input ? 1 : 0);
    zh_set_clipboard(host, native.clipboard ? 1 : 0);
    return 1;
}

}  // namespace engine::incoming
