// The engine log: one line per event to standard error and, when one is open, to the
// process-wide log file. Lines are written with one buffered write each and flushed, so lines of
// different threads interleave only at line boundaries.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "zn/zn.h"

namespace {

constexpr long kLogRestartBytes = 2 * 1024 * 1024;

std::atomic<FILE*> g_log_file{nullptr};

// Log files that were replaced stay open: another thread may be writing its line into one.
std::mutex g_retired_mutex;
std::vector<FILE*>& retired_files() {
    static std::vector<FILE*> files;
    return files;
}

void write_line(const char* tag, const char* message) {
    const uint64_t wall = base::SystemClock::instance().wall_us();
    const time_t secs = static_cast<time_t>(wall / 1000000);
    const unsigned ms = static_cast<unsigned>(wall / 1000 % 1000);
    struct tm tm_local {};
    localtime_r(&secs, &tm_local);

    char line[1200];
    std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03u %-6s %s\n", tm_local.tm_hour,
                  tm_local.tm_min, tm_local.tm_sec, ms, tag, message);
    std::fputs(line, stderr);

    if (FILE* f = g_log_file.load()) {
        std::fprintf(f, "%04d-%02d-%02d %s", tm_local.tm_year + 1900, tm_local.tm_mon + 1,
                     tm_local.tm_mday, line);
        std::fflush(f);
    }
}

}  // namespace

extern "C" void* zn_log_file(const char* path) {
    if (path == nullptr) return nullptr;
    // Owner-only whatever the umask: the log names peers, devices and folders.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &st) != 0 ||
        (st.st_size > kLogRestartBytes && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "a");
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    FILE* old = g_log_file.exchange(f);
    if (old != nullptr) {
        std::lock_guard<std::mutex> hold(g_retired_mutex);
        retired_files().push_back(old);
    }
    return f;
}

extern "C" void zn_log(const char* tag, const char* fmt, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    write_line(tag ? tag : "", message);
}

extern "C" int zn_log_text(const char* tag, const char* text) {
    zn_log(tag, "%s", text ? text : "");
    return 0;
}
