// The place's "fetch": one listing entry of a copy pulled into the fetch folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "desk/place_protocol.h"
#include "place_state.h"

namespace desk::place {
namespace {

constexpr size_t kBuffer = 256 * 1024;
constexpr int kReadMs = 200;
constexpr uint64_t kReportUs = 250'000;
constexpr uint64_t kFinalReportUs = 1'500'000;

// The file name a fetch may write: "to" is {fetched}/NAME with NAME one plain component.
std::optional<std::string> target_name(const Place::State& s,
                                       const std::optional<std::string>& to) {
    if (!to) return std::nullopt;
    // The closing slash keeps a sibling folder out: with /f as the folder, /f/a.txt gives a.txt,
    // while /f2/a.txt and /f/a/b are refused.
    const std::string prefix = s.config.fetched + "/";
    if (to->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string name = to->substr(prefix.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

struct Item {
    zn_ep* ep = nullptr;
    uint32_t offer = 0;
    uint32_t n = 0;  // listing entry number
    uint64_t size = 0;
    uint64_t mtime_ms = 0;
};

// The fetchable listing entry of the ask (under `mu`): a file, not a folder.
std::optional<Item> find_item(Place::State& s, const FetchAsk& ask) {
    Entry* e = fpm_find(s.model, ask.c);
    if (e == nullptr || e->ended || !e->has_listing) return std::nullopt;
    // An entry number wins over a top item number; with neither, -1 falls out at the check below.
    const long n = ask.i   ? static_cast<long>(*ask.i)
                   : ask.k ? fpm_top_item(*e, static_cast<long>(*ask.k))
                           : -1;
    if (n < 1) return std::nullopt;
    uint64_t pos = 0;
    zn_fx_entry entry{};
    // Entries have no index, so the listing is walked from its start, counting from 1. A number
    // past the end finds nothing.
    for (long at = 1; zn_fx_listing_next(e->listing.data(), e->listing.size(), &pos, &entry) == 1;
         ++at) {
        if (at != n) continue;
        if (entry.kind == ZN_FX_FOLDER) return std::nullopt;
        return Item{e->ep, e->offer, static_cast<uint32_t>(n), entry.size, entry.mtime_ms};
    }
    return std::nullopt;
}

// A progress report to make after the lock is let go.
struct Report {
    void (*callback)(void*, uint32_t, uint64_t, uint64_t, int32_t) = nullptr;
    void* user = nullptr;
    uint32_t offer = 0;
    uint64_t done = 0, total = 0;
    int32_t status = 0;
    // A default Report has no callback and sends nothing, so callers need not test whether one was
    // due.
    void send() const {
        if (callback != nullptr) callback(user, offer, done, total, status);
    }
};

// Bytes written: the copy's progress record moves on; a report every 250 ms.
Report note_bytes(Place::State& s, uint32_t c, uint64_t n, uint64_t now) {
    std::lock_guard hold(s.mu);
    Entry* e = fpm_find(s.model, c);
    if (e == nullptr || !e->progress) return {};
    Progress& p = *e->progress;
    // The bytes are added even when no report is due, so the next report covers them.
    p.done += n;
    if (now - p.last_report_us < kReportUs) return {};
    p.last_report_us = now;
    // The total is never shown below what is done: 120 bytes done of an expected 100 are reported
    // as 120 of 120.
    return Report{p.callback, p.user, e->offer, p.done, std::max(p.done, p.total), 0};
}

// The complete copy, 1.5 s after a fetch ended well, unless another fetch ran meanwhile.
void final_report(std::shared_ptr<Place::State> s, uint32_t c, int gen) {
    Report r;
    {
        std::lock_guard hold(s->mu);
        Entry* e = fpm_find(s->model, c);
        if (e == nullptr || e->ended || !e->progress) return;
        Progress& p = *e->progress;
        // Each ended fetch raises fetch_gen, so only the timer of the latest one gets through. If
        // one fetch ends at 3 and another at 4, the first timer finds 4 and stays silent; active
        // covers those still running.
        if (p.active != 0 || p.fetch_gen != gen) return;
        r = Report{p.callback, p.user, e->offer, p.done, p.done, 1};
        // Cleared so that pasting the same copy again starts from zero.
        p.done = 0;
        // The callback runs without the lock; the busy count keeps a waiting Place::ended() from
        // returning while it does.
        ++e->busy;
    }
    r.send();
    std::lock_guard hold(s->mu);
    s->unbusy_locked(c);
}

// Pulls the item into fd: 0 when complete, else the error.
int pull_into(Place::State& s, const FetchAsk& ask, const Item& item, int fd,
              platform::LineConnection& conn) {
    // Once the slot is taken, each way out below gives it back, and an opened pull is closed
    // first.
    int rc = take_slot(s, ask.c, &conn);
    if (rc != 0) return rc;
    const int pull = open_pull(s, ask.c, item.ep, item.offer, item.n);
    if (pull < 0) {
        give_slot(s);
        return pull;
    }
    std::vector<uint8_t> buf(kBuffer);
    uint64_t got = 0, last_data = s.now_us(), last_line = 0;
    for (;;) {
        // Looked at before each read, which waits at most 200 ms, so a cancelling client is
        // noticed soon even when no data comes.
        if (conn.knocked()) {
            rc = -6;
            break;
        }
        const int n = s.puller->read(item.ep, pull, buf.data(), buf.size(), kReadMs);
        if (n == -21) {
            std::lock_guard hold(s.mu);
            // A read that ran out of time is no failure yet: the loop ends with -20 if the copy's
            // session is over, or with -21 once no data has come for longer than kStallUs.
            // Otherwise 0 means read on.
            rc = s.gone_locked(ask.c) ? -20 : s.now_us() - last_data > kStallUs ? -21 : 0;
            if (rc != 0) break;
            continue;
        }
        // Zero is the item's normal end and becomes the success code; negative values are passed
        // on as errors.
        if (n <= 0) {
            rc = n;
            break;
        }
        // A partial write, as on a full disk, counts as a failure too.
        if (::write(fd, buf.data(), static_cast<size_t>(n)) != n) {
            rc = -23;
            break;
        }
        got += static_cast<uint64_t>(n);
        const uint64_t now = last_data = s.now_us();
        note_bytes(s, ask.c, static_cast<uint64_t>(n), now).send();
        if (now - last_line >= kReportUs) {
            last_line = now;
            // A client that cannot take its progress cancels the fetch.
            if (!conn.send(answer_got(got, item.size))) {
                rc = -6;
                break;
            }
        }
    }
    s.puller->close(item.ep, pull);
    give_slot(s);
    return rc;
}

// Removes the file only when the name still is the one this fetch opened.
void remove_ours(int dir, const std::string& name, int fd) {
    struct stat mine {
    }, there{};
    if (::fstat(fd, &mine) == 0 && ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
        ::unlinkat(dir, name.c_str(), 0);
    }
}

void set_times(int fd, uint64_t mtime_ms) {
    // Zero means no time is known, and the file keeps the time of its writing. Otherwise 1500 ms
    // becomes 1 s and 500 000 000 ns, for both access and modification.
    if (mtime_ms == 0) return;
    timespec t{static_cast<time_t>(mtime_ms / 1000),
               static_cast<long>(mtime_ms % 1000) * 1'000'000};
    const timespec both[2] = {t, t};
    ::futimens(fd, both);
}

// The fetch's end for its copy's progress record.
void fetch_ended(std::shared_ptr<Place::State> s, uint32_t c, int rc) {
    Report r;
    int gen = 0;
    bool later = false;
    {
        std::lock_guard hold(s->mu);
        Entry* e = fpm_find(s->model, c);
        if (e != nullptr && e->progress) {
            Progress& p = *e->progress;
            --p.active;
            gen = ++p.fetch_gen;
            if (rc != 0) {
                // A failure clears the copy's count and is reported at once. A success keeps it,
                // since further items of the same copy may follow and add to it.
                p.done = 0;
                r = Report{p.callback, p.user, e->offer, 0, p.total, rc};
            } else {
                later = true;
            }
        }
    }
    r.send();
    if (later) s->files->post_after(kFinalReportUs, [s, c, gen] { final_report(s, c, gen); });
}

}  // namespace

void serve_fetch(Place::State& s, const FetchAsk& ask, platform::LineConnection& conn) {
    const auto name = target_name(s, ask.to);
    if (!name) {
        conn.send(answer_error("failed"));
        return;
    }
    // Called without mu, so the copy may end before the lock below is taken; find_item therefore
    // checks the entry again.
    const int listed = ensure_listing(s, ask.c);
    if (listed != 0) {
        conn.send(answer_error(listed == -20 ? "gone" : "failed"));
        return;
    }
    std::optional<Item> item;
    {
        std::lock_guard hold(s.mu);
        item = find_item(s, ask);
        if (item) {
            Entry* e = fpm_find(s.model, ask.c);
            // Raised under the same lock that found the item, so the entry cannot be dropped in
            // between. From here on, every path must reach fetch_ended() and unbusy_locked() to
            // take both counts back.
            ++e->busy;
            if (e->progress) ++e->progress->active;
        }
    }
    if (!item) {
        conn.send(answer_error("gone"));
        return;
    }
    // An existing file of that name is emptied and written anew; a symbolic link is refused. The
    // file is readable by its owner only.
    const int fd = ::openat(s.fetched_fd, name->c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int rc = fd < 0 ? -23 : pull_into(s, ask, *item, fd, conn);
    const double mb = static_cast<double>(item->size) / (1 << 20);
    if (rc != 0) {
        if (fd >= 0) {
            // Done while fd is still open: the check needs it, and an open file's inode number
            // cannot pass to another file.
            remove_ours(s.fetched_fd, *name, fd);
            ::close(fd);
        }
        // A session that ends during the pull is told apart from a copy that was gone before it
        // began.
        conn.send(answer_error(rc == -20 ? "session" : "failed"));
        zn_log("files", "copy %u: item %u %s (%.1f MB)", ask.c, item->n,
               rc == -6 ? "cancelled" : "failed", mb);
    } else {
        // Set after the last write, which would change the time again, and before the answer, so
        // the client finds the file finished.
        set_times(fd, item->mtime_ms);
        ::close(fd);
        conn.send(answer_done(item->mtime_ms));
        zn_log("files", "copy %u: item %u pasted (%.1f MB)", ask.c, item->n, mb);
    }
    auto shared = s.shared_from_this();
    // Comes before the busy count drops, so the entry is still there and a waiting Place::ended()
    // holds until the failure report is sent.
    fetch_ended(shared, ask.c, rc);
    std::lock_guard hold(s.mu);
    s.unbusy_locked(ask.c);
}

}  // namespace desk::place
