#pragma once
// The client's side of the place protocol: one request on a fresh connection, and its answer
// lines (progress lines, then one final answer).
#include <functional>
#include <string>
#include <string_view>

namespace desk::place {

enum class Asked {
    answered,    // a final answer came
    unanswered,  // the place closed the connection without one
    no_place,    // nobody listens at the socket
};

// Sends `request` (a JSON object, without line feed) to the place at `socket` and hands each line
// of the answer (without its line feed) to `on_line`, until the final one or the end of the
// connection. `timeout_ms` bounds each wait for a line.
Asked ask_place(const std::string& socket, std::string_view request,
                const std::function<void(const std::string& line)>& on_line,
                int timeout_ms = 120'000);

}  // namespace desk::place
