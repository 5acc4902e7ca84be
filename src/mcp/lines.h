#pragma once
// Splitting a byte stream into lines: the agent socket's and standard input's framing. Pure.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

class LineBuffer {
  public:
    // With `drop_cr`, a carriage return just before a line feed is not part of the line.
    explicit LineBuffer(bool drop_cr) : drop_cr_(drop_cr) {}

    void append(std::string_view bytes);
    // The next whole line, without its line feed; nothing until a line feed has come.
    std::optional<std::string> take();
    // At the end of the stream: the bytes after the last line feed as a last line, when there are
    // any (taken as they are). Empties the buffer.
    std::optional<std::string> rest();

  private:
    std::string pending_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
    bool drop_cr_;
};

}  // namespace mcp
