#pragma once
// The local account service as a child process on loopback, for tests.
#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace itest {

class AccountProcess {
public:
    // Starts the service on 127.0.0.1 with an OS-chosen port; extra arguments are passed on.
    explicit AccountProcess(const std::string& state_dir, std::vector<std::string> extra = {});
    ~AccountProcess();
    AccountProcess(const AccountProcess&) = delete;
    AccountProcess& operator=(const AccountProcess&) = delete;

    bool running() const { return !base_.empty(); }
    // The URL the service says it serves, "http://127.0.0.1:PORT".
    const std::string& base() const { return base_; }
    // The last confirmation code the service mailed to this address; empty when none.
    std::string mailed_code(const std::string& email) const;

private:
    pid_t pid_ = -1;
    std::thread drain_;
    std::string base_;
    std::string state_dir_;
};

}  // namespace itest
