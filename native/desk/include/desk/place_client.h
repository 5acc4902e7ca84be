#pragma once
// The client's side of the place protocol: one request on a fresh connection, and its answer
// lines (for a fetch, progress lines and then one final answer). The file manager's extension and
// halvane-place-client both speak through here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace desk::place {

enum class Asked {
    answered,     // a final answer came
    unanswered,   // no answer object came in time, or the line was not one ("did not answer")
    broke_off,    // a fetch's connection ended without a final answer
    cancelled,    // the caller's cancellation ended the wait
    no_place,     // nobody listens at the socket ("not running")
    unreachable,  // the socket's path does not fit a socket address ("cannot be reached")
};

struct AskRules {
    // Counted from the send; negative for none. A fetch has none of its own.
    int64_t deadline_ms = 120'000;
    // Asked at every wake (at least every `wake_ms`, and when a signal interrupts the wait).
    std::function<bool()> cancelled;
    int wake_ms = 250;
};

inline constexpr size_t kReadPiece = 64 * 1024;
inline constexpr size_t kMaxReply = 64 * 1024 * 1024;

// Splits a connection's bytes into lines. Holds at most kMaxReply bytes without a line feed.
class LineReader {
  public:
    // Takes bytes that arrived; false once the pending bytes exceed the cap (the answer is lost).
    bool add(const char* data, size_t n);
    // The next complete line, without its line feed.
    std::optional<std::string> next();
    size_t pending() const { return buf_.size() - start_; }

  private:
    std::string buf_;
    size_t start_ = 0;    // where the pending bytes begin
    size_t scanned_ = 0;  // pending bytes known to hold no line feed
};

// The answer object of a line: nothing for anything but a JSON object.
std::optional<nlohmann::json> answer_object(std::string_view line);
// Whether an answer object ends a fetch ("done" or "error").
bool final_answer(const nlohmann::json& answer);

// Sends `request` (a JSON object, without line feed) to the place at `socket` and hands each
// answer line (without its line feed) to `on_line`: for a fetch, lines up to the final one; else
// the first. The final answer object goes to `*reply` when given.
Asked ask_place(const std::string& socket, std::string_view request,
                const std::function<void(const std::string& line)>& on_line,
                const AskRules& rules = {}, nlohmann::json* reply = nullptr);

// The English text of an outcome that is not an answer.
const char* asked_text(Asked how);

}  // namespace desk::place
