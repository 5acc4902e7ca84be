/*
 * Takes the application's lines on a thread per connection, matches results and progress to
 * pending calls by id or token, and writes the answers for the AI client. When the stream ends,
 * the thread takes its descriptor off the shared list, then fails the calls left on that
 * connection. A wake-up counter tells the main loop that calls were answered. Readers hold
 * pending_mu while they write, so no progress line can follow the result of its call.
 */
#include "mcp/bridge/shared.h"

#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "mcp/proto.h"
#include "mcp/text.h"
#include "mcp/tools/result.h"
#include "mcp/wire.h"

namespace mcp::bridge {
namespace {

constexpr std::string_view kClosed =
    "Halvane closed the connection (it quit, was updated or AI agents were turned off); call again, or ask the "
    "user to restart the AI client";

bool same_kind(const nlohmann::json& a, const nlohmann::json& b) {
    // The library stores integers as signed or unsigned depending on how the value was made, so
    // comparing types alone could call 5 and 5 different.
    const bool ai = a.is_number_integer(), bi = b.is_number_integer();  // signed and unsigned alike
    return (ai && bi) || a.type() == b.type();
}

// True to go on reading.
bool handle(const std::string& line, Shared& s) {
    const wire::AppLine got = wire::from_app(line);
    if (const auto* hello = std::get_if<wire::Hello>(&got)) return hello->halvane == 1;
    if (const auto* res = std::get_if<wire::ResultLine>(&got)) {
        std::lock_guard lock(s.pending_mu);
        const auto it = s.pending.find(res->id);
        if (it == s.pending.end()) return true;
        // Written before the entry goes, so once the pending count drops, this answer is already
        // out.
        s.out.line(proto::result_line(it->second.id, it->second.version, res->result, s.version));
        s.pending.erase(it);
        s.wake();
        return true;
    }
    if (const auto* p = std::get_if<wire::ProgressLine>(&got)) {
        std::lock_guard lock(s.pending_mu);
        for (const auto& [id, w] : s.pending) {
            if (w.progress && same_value(*w.progress, p->progress)) {
                s.out.line(proto::progress_line(*w.progress, p->done, p->total, p->message));
                break;
            }
        }
    }
    return true;
}

void read_loop(Fd fd, uint64_t conn, Shared& s) {
    LineReader reader(fd.get(), true);
    while (auto line = reader.next()) {
        if (!valid_utf8(*line) || !handle(*line, s)) break;
    }
    {
        std::lock_guard lock(s.readers_mu);
        // Removed before the descriptor is closed; otherwise ~Loop could shut down an unrelated
        // descriptor that got the same number.
        s.reader_fds.erase(conn);
        ::shutdown(fd.get(), SHUT_RDWR);
        fd.reset();
        if (s.quiet) return;
    }
    std::lock_guard lock(s.pending_mu);
    for (auto it = s.pending.begin(); it != s.pending.end();) {
        // A newer connection may have calls of its own in the table, and those stay.
        if (it->second.conn != conn) {
            ++it;
            continue;
        }
        s.out.line(proto::result_line(it->second.id, it->second.version,
                                      tools::error(tools::ErrorCode::SessionClosed, kClosed), s.version));
        it = s.pending.erase(it);
    }
    s.wake();
}

}  // namespace

void FdOutput::line(std::string_view text) {
    std::string whole(text);
    whole += '\n';
    std::lock_guard lock(mu_);
    (void)write_all(fd_, whole);
}

void Shared::wake() {
    std::lock_guard lock(wake_mu_);
    ++wakes_;
    wake_cv_.notify_all();
}

void Shared::wait_wake(uint64_t us) {
    std::unique_lock lock(wake_mu_);
    // The counter lets a wake-up that came before the wait end it at once; several of them count
    // as one.
    wake_cv_.wait_for(lock, std::chrono::microseconds(us), [&] { return wakes_ != 0; });
    wakes_ = 0;
}

std::size_t Shared::pending_count() {
    std::lock_guard lock(pending_mu);
    return pending.size();
}

bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
    if (!same_kind(a, b)) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_value(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Keys iterate in sorted order, so stepping through both objects together pairs them
        // whatever order they were written in.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !same_value(ia.value(), ib.value())) return false;
        }
        return true;
    }
    return a == b;
}

std::thread spawn_reader(Fd fd, uint64_t conn, Shared& shared) {
    {
        // Registered before the thread exists, so the thread's own removal cannot come first. If
        // the thread cannot be created the entry stays, and Loop::open removes it.
        std::lock_guard lock(shared.readers_mu);
        shared.reader_fds[conn] = fd.get();
    }
    return std::thread([fd = std::move(fd), conn, &shared]() mutable { read_loop(std::move(fd), conn, shared); });
}

}  // namespace mcp::bridge
