#pragma once
// What the bridge's main loop shares with its reader threads: the pending calls, the output and
// the wake-up channel. Lock order: pending calls, then output.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "mcp/bridge/fd.h"

namespace mcp::bridge {

// Where whole lines go; each line is written with its line feed under the output's own lock, so
// lines never interleave. Errors are ignored.
class Output {
public:
    virtual ~Output() = default;
    virtual void line(std::string_view text) = 0;
};

class FdOutput final : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    void line(std::string_view text) override;

private:
    std::mutex mu_;
    int fd_;
};

// One forwarded call waiting for its result.
struct Waiting {
    std::string version;           // of the request: decides the result's shape
    nlohmann::json id;             // the JSON-RPC id
    std::optional<nlohmann::json> progress;
    uint64_t conn = 0;             // the connection that carries it
};

struct Shared {
    explicit Shared(Output& o, std::string v) : out(o), version(std::move(v)) {}

    Output& out;
    const std::string version;  // the program's version text

    std::mutex pending_mu;
    std::map<uint64_t, Waiting> pending;  // by socket call id

    // Wake-up channel: readers notify when a call was answered.
    void wake();
    // Waits until a wake-up or `us` microseconds passed; consumes the wake-ups.
    void wait_wake(uint64_t us);

    // Readers' own descriptors, so that the loop can end them; and the quiet flag, set before that,
    // so that an ending reader answers nothing.
    std::mutex readers_mu;
    std::map<uint64_t, int> reader_fds;
    bool quiet = false;

    std::size_t pending_count();

private:
    std::mutex wake_mu_;
    std::condition_variable wake_cv_;
    uint64_t wakes_ = 0;
};

// Reads the application's lines on its own descriptor of connection `conn` until the stream ends,
// a read fails, a line is not UTF-8 or a hello names another generation; then answers every call
// still pending on that connection with "session_closed" and shuts the socket down, so that the
// main loop's next write fails too.
std::thread spawn_reader(Fd fd, uint64_t conn, Shared& shared);

// JSON values equal with the same type at every level (the number 1 is not 1.0, nor "1").
bool same_value(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace mcp::bridge
