#pragma once
// The local rendezvous service as a child process on loopback, for tests.
#include <cstdint>
#include <string>
#include <vector>

#include "service_process.h"
#include "support/temp_dir.h"

namespace itest {

class RendezvousProcess {
public:
    // Starts the service on 127.0.0.1 with an OS-chosen port; extra arguments are passed on.
    explicit RendezvousProcess(const std::string& state_dir, std::vector<std::string> extra = {});

    bool running() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    uint16_t relay_port() const { return relay_port_; }

private:
    ServiceProcess service_;
    uint16_t port_ = 0;
    uint16_t relay_port_ = 0;
};

using TempDir = test_support::TempDir;

}  // namespace itest
