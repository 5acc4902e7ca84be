#include "service_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace itest {

ServiceProcess::ServiceProcess(const std::string& binary, const std::string& state_dir,
                               std::vector<std::string> extra) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--state", state_dir};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512];
    constexpr const char* kPrefix = "listening on ";
    while (f && fgets(line, sizeof line, f)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.rfind(kPrefix, 0) == 0) {
            listening_ = text.substr(std::strlen(kPrefix));
            break;
        }
        before_.push_back(std::move(text));
    }
    // Whatever the service prints later is read away so that it never blocks on a full pipe.
    if (f) {
        drain_ = std::thread([f] {
            char sink[256];
            while (fgets(sink, sizeof sink, f)) {
            }
            fclose(f);
        });
    }
}

std::string ServiceProcess::announced(const std::string& prefix) const {
    for (const auto& line : before_) {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return {};
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (drain_.joinable()) drain_.join();
}

}  // namespace itest
