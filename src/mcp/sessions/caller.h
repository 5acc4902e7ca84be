#pragma once
// Who makes a tool call, and the two channels a running call has back to its bridge: the cancel
// flag it reads and the progress reporter it writes to.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mcp::sessions {

// Built by the socket server for each call. A client is identified by (name, path); `cwd` is the
// client's own working folder as the system reports it, never the folder the bridge claims.
struct Caller {
    std::string name;
    std::string version;
    std::string path;
    std::optional<std::string> cwd;
    uint64_t conn = 0;
    bool cli = false;  // the one-shot command line
    bool operator==(const Caller&) const = default;
};

// Set (never cleared) when the bridge cancels the call; read without any lock.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Reports progress of the running call: work done, the whole amount when known, and a text. Empty
// when the call carried no progress token. Any thread may call it; while a copy lives, the call's
// connection keeps its writer.
using Progress =
    std::function<void(uint64_t done, std::optional<uint64_t> total, std::string_view message)>;

}  // namespace mcp::sessions
