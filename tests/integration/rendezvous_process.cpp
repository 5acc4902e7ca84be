/*
 * Starts the service as a child process and reads its two ports from the announcing line.
 */
#include "rendezvous_process.h"

#include <cstdio>

#include "support/build_path.h"

namespace itest {

RendezvousProcess::RendezvousProcess(const std::string& state_dir, std::vector<std::string> extra)
    : service_(HALVANE_RENDEZVOUS_BIN, state_dir, std::move(extra)) {
    // Unless both numbers parse, both ports stay 0 and running() is false.
    unsigned port = 0, relay = 0;
    // "listening on 127.0.0.1:P relay 127.0.0.1:R"
    if (std::sscanf(service_.listening().c_str(), "127.0.0.1:%u relay 127.0.0.1:%u", &port, &relay) == 2) {
        port_ = static_cast<uint16_t>(port);
        relay_port_ = static_cast<uint16_t>(relay);
    }
}

}  // namespace itest
