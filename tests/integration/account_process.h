#pragma once
// The local account service as a child process on loopback, for tests.
#include <chrono>
#include <string>
#include <vector>

#include "service_process.h"

namespace itest {

class AccountProcess {
public:
    // Starts the service on 127.0.0.1 with an OS-chosen port; extra arguments are passed on.
    explicit AccountProcess(const std::string& state_dir, std::vector<std::string> extra = {});

    bool running() const { return !base().empty(); }
    // The URL the service says it serves, "http://127.0.0.1:PORT".
    const std::string& base() const { return service_.listening(); }
    // The public key that signs its network and host tickets, 64 hex digits, as it printed it.
    std::string ticket_key() const { return service_.announced("ticket key "); }
    // The last confirmation code the service mailed to this address; empty when none.
    std::string mailed_code(const std::string& email) const;
    // How many requests "METHOD PATH" (or "METHOD PATH STATUS") the service has answered so far,
    // once at least at_least of them have come (or a generous deadline passed): the service's
    // lines come in order, so every request answered before that one is counted too.
    int requests(const std::string& request, int at_least = 0,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    ServiceProcess service_;
    std::string state_dir_;
};

}  // namespace itest
