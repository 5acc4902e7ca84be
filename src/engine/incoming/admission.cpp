// The admission guard's rules.
#include "engine/incoming/admission.h"

namespace engine::incoming {

Verdict decide(const AdmissionFacts& facts,
               const std::function<bool(const host_ticket::TicketCheck&)>& gate,
               const std::function<std::optional<GrantRights>()>& grant) {
    if (facts.blocked) return {};
    if (facts.assistance) {
        // A remote-help host lets in only the helper its session expects, and still asks.
        if (facts.password || !facts.identity) return {};
        return {gate(*facts.identity) ? Admission::ask : Admission::refuse, {}};
    }
    if (facts.password || !facts.identity || facts.identity->agent) return {Admission::ask, {}};
    const auto rights = grant();
    if (!rights) return {Admission::ask, {}};
    Verdict v{Admission::admit, {"view"}};
    if (rights->input) v.rights.emplace_back("input");
    if (rights->clipboard) v.rights.emplace_back("clipboard");
    if (rights->files) v.rights.emplace_back("files");
    return v;
}

}  // namespace engine::incoming
