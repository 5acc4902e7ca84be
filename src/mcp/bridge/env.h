#pragma once
// The bridge's environment and its way to the application: connect, and when nobody listens,
// launch the application hidden and wait for its socket.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp/bridge/fd.h"

namespace mcp::bridge {

// What connecting needs of the world. The real one talks to the system; tests give one on virtual
// time.
class Ports {
public:
    enum class Try : uint8_t {
        Ok,        // connected to a socket served by this user
        Denied,    // no permission to connect
        Stranger,  // connected, but the socket is served by another user (the descriptor is closed)
        Failed,    // anything else: nothing there, refused, a path too long
    };
    struct Attempt {
        Try how = Try::Failed;
        Fd fd;
    };
    virtual ~Ports() = default;
    virtual Attempt connect(const std::string& path) = 0;
    // The application's process named in the marker file exists.
    virtual bool alive(const std::string& marker) = 0;
    // Monotonic microseconds, and a pause of that many.
    virtual uint64_t now_us() = 0;
    virtual void sleep_us(uint64_t us) = 0;
};

// The system's ports: Unix stream sockets checked with SO_PEERCRED, the marker, the monotonic clock.
Ports& real_ports();

struct Env {
    std::string socket_path;  // HALVANE_MCP_SOCKET, else mcp::names::address (empty: none usable)
    std::string marker_path;  // HALVANE_MCP_MARKER, else mcp::names::run_marker
    std::string version;      // the program's version text
    uint64_t launch_wait_us = 20'000'000;
    std::function<bool()> launcher;  // starts the application; true when it started

    static Env real();
};

// A connected socket, or the failed tool result ("disabled") to give the AI client instead.
struct Connected {
    Fd fd;
    nlohmann::json failed;
};

// Connects; when nobody listens and the application is not alive, launches it and retries every
// 200 ms until the launch wait ends (2 s earlier once its process is up).
Connected connect(const Env& env, Ports& ports);

// The process's working directory as text (invalid UTF-8 replaced), or nothing.
std::optional<std::string> own_cwd();

}  // namespace mcp::bridge
