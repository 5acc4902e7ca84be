#include "account_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace itest {

AccountProcess::AccountProcess(const std::string& state_dir, std::vector<std::string> extra) : state_dir_(state_dir) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = {HALVANE_ACCOUNT_BIN, "--listen", "127.0.0.1:0", "--state", state_dir};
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
    constexpr const char* prefix = "listening on ";
    while (f && fgets(line, sizeof line, f)) {
        if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) {
            base_ = line + std::strlen(prefix);
            while (!base_.empty() && (base_.back() == '\n' || base_.back() == '\r')) base_.pop_back();
            break;
        }
    }
    if (f) {
        drain_ = std::thread([f] {
            char sink[256];
            while (fgets(sink, sizeof sink, f)) {
            }
            fclose(f);
        });
    }
}

AccountProcess::~AccountProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (drain_.joinable()) drain_.join();
}

std::string AccountProcess::mailed_code(const std::string& email) const {
    std::ifstream in(state_dir_ + "/mail.txt");
    std::string line, code;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string who, what;
        if (words >> who >> what && who == email) code = what;
    }
    return code;
}

}  // namespace itest
