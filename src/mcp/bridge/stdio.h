#pragma once
// The "--mcp" bridge: JSON-RPC lines on standard input, answers and forwarded results on standard
// output, tool calls forwarded over the agent socket.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp/bridge/env.h"
#include "mcp/bridge/shared.h"
#include "mcp/proto.h"

namespace mcp::bridge {

// The main loop's state, one input line at a time. Runs on one thread; reader threads answer the
// forwarded calls through the shared output.
class Loop {
public:
    Loop(Env env, Ports& ports, Output& out);
    ~Loop();  // ends the reader threads quietly
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // One input line that is not blank.
    void line(std::string_view text);

    // The end of input: waits until no call is pending or 60 s passed (on `now_us`; `wait_us`
    // waits for a wake-up at most that long), then closes the connection.
    void drain(const std::function<uint64_t()>& now_us, const std::function<void(uint64_t)>& wait_us);

    Shared& shared() { return shared_; }

private:
    void forward(proto::Step::Call call);
    void cancel(const nlohmann::json& id);
    // Connects and starts the connection's reader; null, or the failed result to answer with.
    nlohmann::json open();
    void answer(const nlohmann::json& id, const std::string& version, nlohmann::json result);

    Env env_;
    Ports& ports_;
    Shared shared_;
    proto::ClientState client_;
    proto::ServerSetup setup_;
    Fd conn_;
    uint64_t conn_no_ = 0;
    uint64_t next_id_ = 1;
    std::map<std::string, uint64_t> ids_;  // compact JSON text of a request id -> socket call id
    std::vector<std::thread> readers_;
};

// Waits for the pending calls: returns when `pending` is zero or `wait_total_us` has passed.
void drain(uint64_t wait_total_us, const std::function<std::size_t()>& pending,
           const std::function<uint64_t()>& now_us, const std::function<void(uint64_t)>& wait_us);

// Reads `in_fd` to its end (or to a read error or a line that is not UTF-8), then drains; writes to
// `out_fd`. Returns the exit status, 0.
int run_stdio(Env env, int in_fd, int out_fd);

}  // namespace mcp::bridge
