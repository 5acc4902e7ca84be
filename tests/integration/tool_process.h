#pragma once
// A development tool (halvane-endpoint, halvane-device) run as a child process: arguments, extra
// environment, lines on its standard input, and every line it prints kept for the test to read.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace itest {

// A file's bytes; empty when it cannot be read.
inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ToolProcess {
public:
    ToolProcess(const std::string& binary, std::vector<std::string> args, std::vector<std::string> env,
                const std::string& stdin_line);
    // Keeps standard input open for send_line until close_stdin.
    ToolProcess(const std::string& binary, std::vector<std::string> args,
                std::vector<std::string> env);
    ~ToolProcess();  // SIGTERM when still running
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // The first printed line from line number `from` on for which pred holds, once it came; ""
    // after the limit.
    std::string wait_line(const std::function<bool(const std::string&)>& pred,
                          std::chrono::milliseconds limit, size_t from = 0);
    // The exit status, or -1 when it did not end within the limit. Once it ended, its printed
    // lines are all in lines() (unless a child it left behind keeps the output open).
    int wait_exit(std::chrono::milliseconds limit);
    std::vector<std::string> lines();
    size_t line_count();
    void send_line(const std::string& line);
    void close_stdin();
    pid_t pid() const { return pid_; }

  private:
    void start(const std::string& binary, std::vector<std::string> args,
               std::vector<std::string> env);

    pid_t pid_ = -1;
    std::mutex stdin_mu_;  // whole lines from any thread
    int stdin_ = -1;       // under stdin_mu_
    int status_ = -1;
    bool ended_ = false;
    bool output_closed_ = false;  // under mu_
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

}  // namespace itest
