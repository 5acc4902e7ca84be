#pragma once
// The application's lines in the engine log, and the log's start.
#include <string>
#include <string_view>

#include "app/shell/folders.h"

namespace engine {

// The tag of every line the application side writes.
inline constexpr std::string_view kAppTag = "app";

// One line under the tag, through the engine core's logger (standard error, and the log file once
// one is open). The text goes through one_line first; a line that cannot be written is lost.
void log_as(std::string_view tag, std::string_view text);

// The text as one log line: NUL left out, LF and CR written "\n" and "\r", the other control
// characters below 0x20 and DEL "\xNN" (two lower-case hex digits). Page texts reach the log,
// and a line break in them would forge lines of their own.
std::string one_line(std::string_view text);

// The template with each "{}" replaced, in order, by the next value; "{}" left over when the
// values run out. For the application's log sentences.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// "Halvane {version} on linux {architecture}".
std::string log_header();

// Opens {log folder}/engine.log (owner-only; the folder too when it is made) as the engine's log
// file and writes the header line. Never fails: when the log folder cannot be resolved or made it
// does nothing, and the log goes to standard error only.
void start_log(const shell::Folders& folders);

}  // namespace engine
