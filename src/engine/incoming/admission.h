#pragma once
// The admission guard's rules: refuse a requester, let the user be asked, or admit it at once
// with a device grant's rights. Pure: the caller identifies the requester, reads the block list
// and hands in the remote-help gate and the grant look-up, which are asked only when a rule needs
// them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/host_ticket.h"

namespace engine::incoming {

// The guard's results as the engine reads them.
enum class Admission : int { refuse = -1, ask = 0, admit = 1 };

struct GrantRights {
    bool input = false;
    bool clipboard = false;
    bool files = false;
};

struct AdmissionFacts {
    bool blocked = false;                              // by fingerprint or signed name
    bool password = false;                             // the requester proved the host password
    std::optional<host_ticket::TicketCheck> identity;  // only an identified one
    bool assistance = false;                           // a temporary remote-help host
};

struct Verdict {
    Admission admission = Admission::refuse;
    std::vector<std::string> rights;  // with admit: "view" and the grant's rights, in that order
};

// gate: whether remote help lets this identified requester ask. grant: the rights of the
// owner's enabled grant for the requester, none without one (or without a binding or grants).
Verdict decide(const AdmissionFacts& facts,
               const std::function<bool(const host_ticket::TicketCheck&)>& gate,
               const std::function<std::optional<GrantRights>()>& grant);

}  // namespace engine::incoming
