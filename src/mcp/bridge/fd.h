#pragma once
// File descriptors of the bridge: ownership, whole writes and line reading.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/lines.h"

namespace mcp::bridge {

// Owns one descriptor; closes it when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();
    // A second descriptor of the same file (close-on-exec), or an empty Fd.
    Fd dup() const;

private:
    int fd_ = -1;
};

// Writes all of `bytes`, retrying short writes and interruptions; false on any error. Sockets are
// written without raising SIGPIPE.
bool write_all(int fd, std::string_view bytes);

// Lines of a descriptor, read through an 8192-byte buffer; a line may be longer and is returned
// whole, without its line feed (and, when `drop_cr`, without a carriage return just before it). A
// last line without a line feed is still a line.
class LineReader {
public:
    LineReader(int fd, bool drop_cr) : fd_(fd), buf_(drop_cr) {}
    // The next line, or nothing at the end of the stream or on a read error.
    std::optional<std::string> next();

private:
    int fd_;
    LineBuffer buf_;
    bool ended_ = false;
};

// All of a descriptor's bytes until its end; read errors end the reading.
std::string read_all(int fd);

}  // namespace mcp::bridge
