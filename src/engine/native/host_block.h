#pragma once
// A decline with a block chosen by the user: the viewer goes onto the block list and loses its
// pair, and, when the user asked for it, a complaint about the viewer goes to the account service.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/blocked.h"
#include "engine/native/state.h"

namespace engine {

inline constexpr size_t kMaxTicketBytes = 256;

struct Blocking {
    struct Report {
        std::vector<uint8_t> host_ticket;    // the requester's, at most 256 bytes
        std::optional<std::string> claimed;  // who the requester claimed to be
    };
    blocked::Block block;
    std::optional<Report> report;
};

// POST "/v1/abuse" about the ticket with the signed-in account, then the block with that key
// marked reported. Without an account client nothing is sent and nothing logged; a failure is
// logged with its code. Blocks on the network.
void run_report(HostShared& shared, const Blocking::Report& report, const std::string& key);

}  // namespace engine
