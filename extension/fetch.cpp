// A fetch: the place writes the file, readers take what has arrived.
#include "fetch.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "provider.h"

namespace hvf {
namespace {

// How often a reader that caught up with the place looks at the file again: the place's progress
// lines come only every 250 ms.
constexpr int kGrowMs = 10;

// A reply without an error word falls through to EIO.
int errno_of_answer(const json& reply) {
    const auto word = reply.value("error", std::string());
    return word == "gone" || word == "session" ? ENOENT : EIO;
}

// Tests the same two words as errno_of_answer; change both together, or the log and the reader's
// errno will disagree.
const char* text_of_answer(const json& reply) {
    const auto word = reply.value("error", std::string());
    return word == "gone" || word == "session"
               ? "The session with the other computer is over: copy the files there again."
               : "The files did not come from the other computer.";
}

}  // namespace

// Zero means only that a reply came; whether it reports success is for the caller to read from the
// reply, as run_fetch does.
int errno_of(desk::place::Asked how) {
    using desk::place::Asked;
    switch (how) {
        case Asked::answered:
            return 0;
        case Asked::unanswered:
            return ETIMEDOUT;
        case Asked::broke_off:
            return EIO;
        case Asked::cancelled:
            return EINTR;
        case Asked::no_place:
        case Asked::unreachable:
            return ENOTCONN;
    }
    return EIO;
}

// Builds a random version 4 UUID in upper case. getrandom may give fewer bytes than asked, so the
// loop goes on until all 16 are filled.
std::string fresh_name() {
    uint8_t b[16];
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    // These set the version and variant bits: a byte 6 of 0xAB becomes 0x4B, and a byte 8 of 0xFF
    // becomes 0xBF.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at string positions 8, 13, 18 and 23, where
        // fetched_name expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

// Checks the shape only: lower-case digits are refused, but the version and variant bits are not
// looked at.
bool fetched_name(std::string_view name) {
    if (name.size() != 36) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? ch != '-' : !((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The thread keeps a reference to bridge, which must therefore outlive this object; request and
// log are moved into the thread.
Fetch::Fetch(Bridge& bridge, json request, std::string to, uint64_t shown_size, int wake_ms,
             std::function<void(const std::string&)> log)
    : target(std::move(to)), size(shown_size), wake_ms_(wake_ms) {
    request["to"] = target;
    thread_ = std::thread([this, &bridge, request = std::move(request), log = std::move(log)] {
        run_fetch(bridge, request, log);
    });
}

Fetch::~Fetch() {
    // The thread uses this object's members, so it is joined before anything is released. The
    // destructor blocks until bridge.ask returns.
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(target.c_str());
}

void Fetch::run_fetch(Bridge& bridge, json request, std::function<void(const std::string&)> log) {
    desk::place::AskRules rules;
    rules.deadline_ms = -1;
    rules.wake_ms = wake_ms_;
    rules.cancelled = [this] { return cancel_.load(); };
    json reply;
    const auto how = bridge.ask(request, rules, &reply);
    // An answered reply still counts as failed unless its "done" equals 1; a missing key yields
    // null, which does not.
    const bool done = how == desk::place::Asked::answered && reply.value("done", json()) == 1;
    {
        // Stage and error change under one lock, so a reader that sees failed also sees the errno
        // belonging to it.
        std::lock_guard hold(mu_);
        stage_ = done ? Stage::done : Stage::failed;
        if (!done) {
            error_ = how == desk::place::Asked::answered ? errno_of_answer(reply) : errno_of(how);
        }
    }
    changed_.notify_all();
    // A finished file stays until the destructor; a partial one is removed at once.
    if (done) return;
    ::unlink(target.c_str());
    if (how != desk::place::Asked::cancelled && log) {
        log(request.dump() + ": " +
            (how == desk::place::Asked::answered ? text_of_answer(reply)
                                                 : desk::place::asked_text(how)));
    }
}

Fetch::Stage Fetch::stage() {
    std::lock_guard hold(mu_);
    return stage_;
}

// Goes by the file's length alone, so it can be true before the stage is done. The lock is needed
// because file() may set fd_.
bool Fetch::all_there() {
    std::lock_guard hold(mu_);
    struct stat st {};
    const int fd = file();
    return fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= size;
}

// Call with mu_ held. A failed open leaves fd_ negative, so the next call tries again, which
// covers a file that does not exist yet.
int Fetch::file() {
    if (fd_ < 0) fd_ = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd_;
}

// Blocks until the whole range is there, and returns its full length or a negative errno. With
// size 100, a read of 64 at offset 80 is cut to 20 and waits for 100 bytes; at offset 100 it
// returns 0.
ssize_t Fetch::read(char* buf, size_t length, off_t offset,
                    const std::function<bool()>& interrupted) {
    if (offset < 0) return -EINVAL;
    const auto at = static_cast<uint64_t>(offset);
    if (at >= size) return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, size - at));
    std::unique_lock hold(mu_);
    for (;;) {
        const int fd = file();
        struct stat st {};
        const uint64_t have =
            fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        // Arrived bytes are served before the stage is looked at, so an open descriptor can still
        // deliver them after a failure. Length and stage are read in one hold of mu_, so done
        // cannot slip in between and turn a just completed file into EIO.
        if (have >= at + want) {
            const ssize_t n = ::pread(fd, buf, want, offset);
            if (n == static_cast<ssize_t>(want)) return n;
            return -EIO;
        }
        // Finished but shorter than shown: an error, never the zeros the kernel would fill in.
        if (stage_ == Stage::done) return -EIO;
        if (stage_ == Stage::failed) return -error_;
        if (interrupted && interrupted()) return -EINTR;
        // Waiting releases mu_, which run_fetch needs to record the outcome. The timeout also
        // brings the loop back to poll the file's growth and interrupted.
        changed_.wait_for(hold, std::chrono::milliseconds(kGrowMs));
    }
}

}  // namespace hvf
