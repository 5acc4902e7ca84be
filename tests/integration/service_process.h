#pragma once
// A local service (rendezvous, account) as a child process on loopback, for tests: started as
// "BINARY --listen 127.0.0.1:0 --state DIR EXTRA...", it announces itself with a "listening on ..."
// line on its standard output; the lines before it and the lines after it are kept for the test.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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
    // What the service printed after announcing itself, line by line without line ends.
    std::vector<std::string> lines() const;
    // Waits until pred holds for the lines printed so far; false when the limit passed first.
    bool wait_lines(const std::function<bool(const std::vector<std::string>&)>& pred,
                    std::chrono::milliseconds limit) const;

  private:
    pid_t pid_ = -1;
    std::thread drain_;
    std::string listening_;
    std::vector<std::string> before_;  // lines printed before the announcing one
    mutable std::mutex mutex_;
    mutable std::condition_variable printed_;
    std::vector<std::string> lines_;
};

}  // namespace itest
