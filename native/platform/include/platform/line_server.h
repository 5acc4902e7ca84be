#pragma once
// A local socket that serves one request line per connection: a Unix stream socket of mode 0600,
// an accept thread, and a thread per admitted connection that reads the line and runs the
// handler. POSIX only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The connection a handler answers on (its own thread).
class LineConnection {
  public:
    virtual ~LineConnection() = default;
    // Writes all of `bytes` within the write time-out; false when that failed (the connection is
    // useless then).
    virtual bool send(std::string_view bytes) = 0;
    // True when the client wrote more or hung up (looked at without waiting).
    virtual bool knocked() = 0;
};

struct LineServerConfig {
    std::string path;        // the socket file; an old one there is replaced
    size_t max_line = 4094;  // bytes before the line feed; a longer line is dropped unanswered
    int read_timeout_ms = 5000;
    int write_timeout_ms = 5000;
    size_t max_connections = 64;  // served at once; more are closed at once
    // Asked on the accept thread for every connection (its socket descriptor) before anything is
    // read; false closes it unanswered.
    std::function<bool(int fd)> admit;
    // Runs for the line of an admitted connection (without its line feed, never empty); the
    // connection is closed when it returns.
    std::function<void(const std::string& line, LineConnection& conn)> serve;
};

class LineServer {
  public:
    // Listening (backlog 16) with the accept thread running, or nothing with *error set to the
    // system's reason.
    static std::unique_ptr<LineServer> start(LineServerConfig config, std::string* error);
    // Stops accepting, waits for the connections being served and removes the socket file.
    virtual ~LineServer() = default;
};

}  // namespace platform
