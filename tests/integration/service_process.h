#pragma once
// A local service (rendezvous, account) as a child process on loopback, for tests: started as
// "BINARY --listen 127.0.0.1:0 --state DIR EXTRA...", it announces itself with a "listening on ..."
// line on its standard output; everything it prints after that is read away.
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace itest {

class ServiceProcess {
public:
    ServiceProcess(const std::string& binary, const std::string& state_dir, std::vector<std::string> extra);
    ~ServiceProcess();  // SIGTERM, then waits for the child
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // What followed "listening on " on the announcing line, without the line end; empty when the
    // service ended or never announced itself.
    const std::string& listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    std::thread drain_;
    std::string listening_;
};

}  // namespace itest
