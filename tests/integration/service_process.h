#pragma once
// A local service (rendezvous, account) as a child process on loopback, for tests: started as
// "BINARY --listen 127.0.0.1:0 --state DIR EXTRA...", it announces itself with a "listening on ..."
// line on its standard output; lines before it are kept, everything after it is read away.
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
    // What followed prefix on the first line before the announcing one that starts with it,
    // without the line end; empty when there was none.
    std::string announced(const std::string& prefix) const;

private:
    pid_t pid_ = -1;
    std::thread drain_;
    std::string listening_;
    std::vector<std::string> before_;  // lines printed before the announcing one
};

}  // namespace itest
