#pragma once
// The trigger trace, a diagnostic of how controller triggers read: with TOVIK_TRIGGER_TRACE set
// to "1" (read once per process) the hub writes a line for each reading whose triggers moved, to
// standard error and to engine/input-trace.log in the application's data folder.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/controllers.h"

namespace desk {

// Which readings get a line: for 120 s after the first, at most 2400 lines, more than 24 ms
// apart, and only when a trigger changed since the last line.
class TriggerTrace {
  public:
    static constexpr uint64_t kForMs = 120'000;
    static constexpr int kMostLines = 2400;
    static constexpr uint64_t kApartMs = 24;

    // The line for a reading of the controller named `profile` (none: no controller), or
    // nothing when it is held back.
    std::optional<std::string> line(uint64_t now_ms, const platform::ControllerReading* reading,
                                    const std::string& profile);

  private:
    bool started_ = false;
    uint64_t first_ms_ = 0, last_ms_ = 0;
    int lines_ = 0;
    double last_lt_ = 0, last_rt_ = 0;
};

bool trigger_trace_on();

// Appends lines to one file, made with its folders on first use, owner-only.
class TraceFile {
  public:
    explicit TraceFile(std::string path) : path_(std::move(path)) {}
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    // False when the file cannot be had.
    bool append(const std::string& text);

  private:
    std::string path_;
    int fd_ = -1;
    bool tried_ = false;
};

// engine/input-trace.log in the data folder ($XDG_DATA_HOME or ~/.local/share, then the
// application's name); empty without a home.
std::string trigger_trace_path();

// Writes a line (cut to 4095 bytes) to standard error and to the trace file.
void ac_trace_log(const std::string& line);

}  // namespace desk
