// The trigger trace: its limits, its line, and its file.
#include "ac_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ac_hub.h"
#include "base/bundle.h"

namespace desk {
namespace {

// Turns controller readings into diagnostic lines and writes them out. TriggerTrace decides per
// reading whether a line is due and formats it; ac_trace_log then sends it to standard error and
// to a file opened on first use. The caller checks trigger_trace_on beforehand, as neither step
// does so itself. A file that cannot be opened costs only the copy on disk.
constexpr size_t kMostBytes = 4095;

// The probe of the trigger's other readings: SDL has one reading, analog, and no captures.
std::string probe(const platform::ControllerReading* r) {
    if (r == nullptr) return "trigger-probe controller=none";
    char extended[96];
    std::snprintf(extended, sizeof extended, "lt=%.6f/a1 rt=%.6f/a1", r->left_trigger,
                  r->right_trigger);
    return std::string("trigger-probe extended{") + extended +
           "} logical{unavailable} unmapped{unavailable}";
}

bool make_folders(const std::string& file) {
    // Starting at 1 skips the root, and the part after the last slash is left alone: /a/b/f makes
    // /a and /a/b. A folder that exists already is no failure.
    for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
        const std::string dir = file.substr(0, at);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> TriggerTrace::line(uint64_t now_ms,
                                              const platform::ControllerReading* reading,
                                              const std::string& profile) {
    const double lt = reading != nullptr ? reading->left_trigger : 0;
    const double rt = reading != nullptr ? reading->right_trigger : 0;
    if (started_) {
        // The times are unsigned, so now_ms must not run backwards. A gap of exactly 24 ms is
        // still held back; 25 passes.
        if (now_ms - first_ms_ > kForMs || lines_ >= kMostLines || now_ms - last_ms_ <= kApartMs)
            return std::nullopt;
        // Compared with the last line written, not the last reading, so a change that fell within
        // the quiet gap is still reported by a later reading if it persists.
        if (lt == last_lt_ && rt == last_rt_) return std::nullopt;
    } else {
        started_ = true;
        first_ms_ = now_ms;
    }
    last_ms_ = now_ms;
    last_lt_ = lt;
    last_rt_ = rt;
    ++lines_;
    const PadState s = pad_state_of(reading != nullptr ? *reading : platform::ControllerReading{});
    // Longer text is cut at the end by snprintf, which takes the closing newline with it.
    char text[kMostBytes + 1];
    std::snprintf(text, sizeof text,
                  "[DEBUG-trigger-20261103] stage=raw ms=%llu raw_lt=%.6f raw_rt=%.6f byte_lt=%u "
                  "byte_rt=%u analog_lt=%d analog_rt=%d pressed_lt=%d pressed_rt=%d profile=%s "
                  "api=%s\n",
                  static_cast<unsigned long long>(now_ms), lt, rt, unsigned(s.left_trigger),
                  unsigned(s.right_trigger), reading != nullptr, reading != nullptr,
                  s.left_trigger > 0, s.right_trigger > 0, profile.c_str(), probe(reading).c_str());
    return std::string(text);
}

bool trigger_trace_on() {
    static const bool on = [] {
        const char* v = std::getenv("TOVIK_TRIGGER_TRACE");
        return v != nullptr && std::string(v) == "1";
    }();
    return on;
}

TraceFile::~TraceFile() {
    if (fd_ >= 0) close(fd_);
}

bool TraceFile::append(const std::string& text) {
    if (!tried_) {
        // Set before the attempt, so a failed open is not repeated for each line.
        tried_ = true;
        if (!path_.empty() && path_[0] == '/' && make_folders(path_))
            fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) return false;
    // A partial write counts as failure, and the rest is not written again.
    return write(fd_, text.data(), text.size()) == ssize_t(text.size());
}

std::string trigger_trace_path() {
    const std::string tail = "/" + std::string(base::kBundleId) + "/engine/input-trace.log";
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative folder is passed over in favour of HOME, because append opens absolute paths
    // only.
    if (data != nullptr && data[0] == '/') return data + tail;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share" + tail;
    return {};
}

void ac_trace_log(const std::string& line) {
    static std::mutex mu;
    static TraceFile file(trigger_trace_path());
    const std::string text = line.substr(0, kMostBytes);
    // Guards append's one-time opening and keeps lines from different threads in the same order in
    // both outputs.
    std::lock_guard lock(mu);
    std::fputs(text.c_str(), stderr);
    file.append(text);
}

}  // namespace desk
