#pragma once
// The account's change events as the service streams them (Server-Sent Events): the parser that
// cuts the stream's text into events, and the reader that decodes the stream's chunks into that
// text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace account::events {

struct Event {
    enum class Kind { book, devices, live };
    Kind kind = Kind::book;
    int64_t version = 0;  // only for book

    bool operator==(const Event&) const = default;
};

// The interface event: "book-changed", "devices-changed" or "live-changed".
std::string_view interface_name(const Event& event);
// {"version"} for book, else null.
nlohmann::json payload(const Event& event);

// Takes every complete block (closed by an empty line) from the front of pending and answers
// their events in stream order; what follows the last complete block stays. Blocks that name no
// known event, or a book event without an integer "version", give none.
std::vector<Event> take_events(std::string& pending);

// The most text one block may take before it is complete.
inline constexpr std::size_t kMaxPendingBytes = 64 * 1024;

// One stream's text: chunks are decoded as UTF-8 across their boundaries (a character split
// between two chunks is kept whole; ill-formed bytes become U+FFFD), and the events of the blocks
// they complete are answered.
class StreamReader {
  public:
    // False once the text waiting for its block's end is above kMaxPendingBytes.
    bool feed(std::string_view chunk, std::vector<Event>& out);

  private:
    std::string tail_;  // the start of a character whose rest has not arrived
    std::string pending_;
};

}  // namespace account::events
