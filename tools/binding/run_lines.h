#pragma once
// The line formats of `halvane-binding run`. In: {"cmd", "args"?, "seq"?, "window"?}, the window
// "main" when not given, a progress channel argument as {"__channel__": N}. Out: the reply
// {"reply": cmd, "seq"?, "ok": value} or {"reply": cmd, "seq"?, "error": text}; events
// {"event", "payload"}; channel messages {"channel": N, "message": V} and, last,
// {"channel": N, "end": true}.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tool {

struct InLine {
    std::string cmd;
    std::string window = "main";
    nlohmann::json seq;  // null when not given
    // The bridge's message {"cmd", "args"} for the command.
    std::string message;
};

// The command of an input line, or the reply line that refuses it: "bad-request" for a line that
// is not a strict JSON object with a text "cmd" (and a text "window" when given), "bad-args" when
// "args" is given but not an object.
struct ReadLine {
    std::optional<InLine> command;
    nlohmann::json refusal;
};
ReadLine read_line(std::string_view line);

// The reply line of a command from the bridge's answer text {"ok", "value"|"error"}.
nlohmann::json reply_line(const InLine& in, std::string_view answer_text);

// The output line for a text the bridge delivers to the page of window `label` (an event or a
// channel message); none for anything else. Events to the main window's page are
// {"event", "payload"}; those to another window's page {"window_event", "window", "payload"}, so
// that an event every page gets is read once as the main window's.
std::optional<nlohmann::json> delivered_line(std::string_view text, std::string_view label);

}  // namespace tool
