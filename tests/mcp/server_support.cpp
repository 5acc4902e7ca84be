/*
 * Runs both ends of a socket conversation for the tests. Stub records calls and connection events
 * under one mutex and signals each change, so a test can wait for a state instead of sleeping. Raw
 * and Child read through the same read_line(), which returns buffered lines before it polls for
 * more input. Pool supplies the threads and counts those still running, which is how drain()
 * learns that the work ended.
 */
#include "server_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include <boost/asio/use_awaitable.hpp>

#include "support/build_path.h"

namespace server_test {
namespace {

// Shared by all stubs, so it is atomic: each stub's mutex guards only its own lists.
std::atomic<uint64_t> g_opened{0};

// Waits for `fd` to be readable; false after kWaitMs.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, kWaitMs);
    } while (rc < 0 && errno == EINTR);
    // A hang-up also counts as readable; the read that follows then returns 0 and reports the end.
    return rc > 0;
}

// Reads into `buf` until it holds a line or the stream ends; false on a timeout.
std::optional<std::string> read_line(int fd, mcp::LineBuffer& buf, bool& ended) {
    for (;;) {
        // Complete lines come first, even after the end of the stream; only then is the unfinished
        // tail handed out by rest().
        if (auto line = buf.take()) return line;
        if (ended) return buf.rest();
        if (!readable(fd)) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            continue;
        }
        buf.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
}

}  // namespace

boost::asio::awaitable<json> Stub::call(mcp::sessions::Caller caller, std::string tool, json args,
                                        mcp::sessions::CancelFlag cancel,
                                        mcp::sessions::Progress progress) {
    // An index and not a reference: other calls may grow the vector and move its elements while
    // this one is suspended.
    std::size_t index;
    {
        std::lock_guard lock(mu_);
        index = calls_.size();
        calls_.push_back({std::move(caller), tool, std::move(args), cancel});
        cv_.notify_all();
    }
    if (progress) progress(1, 2, "half");
    // The lock is released before this wait, so other calls can be recorded meanwhile. The cancel
    // flag is only kept for the test to inspect; setting it does not end the wait.
    if (tool == "slow") co_await gate_.async_receive(boost::asio::use_awaitable);
    {
        std::lock_guard lock(mu_);
        calls_[index].finished = true;
        cv_.notify_all();
    }
    co_return json{{"content", json::array({{{"type", "text"}, {"text", tool}}})}};
}

bool Stub::wait(
    const std::function<bool(const std::vector<Seen>&, const std::vector<std::string>&)>& ready) {
    // Cancel flags change without a notification: look again every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::unique_lock lock(mu_);
    // `ready` runs with mu_ held, so it must use its arguments and never call calls(), events() or
    // opened(), which lock the same mutex.
    while (!ready(calls_, events_)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<Stub::Seen> Stub::calls() {
    std::lock_guard lock(mu_);
    return calls_;
}

std::vector<std::string> Stub::events() {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<uint64_t> Stub::opened() {
    std::vector<uint64_t> out;
    for (const auto& e : events()) {
        // "open 12" gives 12; "closed 12" is skipped.
        if (e.starts_with("open ")) out.push_back(std::stoull(e.substr(5)));
    }
    return out;
}

uint64_t Stub::opened_in_process() {
    return g_opened.load();
}

void Stub::note(const char* what, uint64_t conn) {
    // Counted before the event is recorded, so whoever sees "open N" finds it already in the
    // total.
    if (std::string_view(what) == "open") ++g_opened;
    std::lock_guard lock(mu_);
    events_.push_back(std::string(what) + " " + std::to_string(conn));
    cv_.notify_all();
}

Raw::Raw(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that fills the whole array would leave no room for the terminating zero, which the
    // zeroed struct provides for shorter ones. The object then stays unconnected and ok() is
    // false.
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.data(), path.size());
    mcp::bridge::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        fd_ = std::move(fd);
}

bool Raw::send(std::string_view bytes) {
    return mcp::bridge::write_all(fd_.get(), bytes);
}

std::optional<std::string> Raw::line() {
    return read_line(fd_.get(), buf_, ended_);
}

void Raw::finish() {
    ::shutdown(fd_.get(), SHUT_WR);
}

bool Raw::ends() {
    if (ended_) return !buf_.rest();
    if (!readable(fd_.get())) return false;
    char byte;
    return ::recv(fd_.get(), &byte, 1, 0) <= 0;
}

Child::Child(const std::vector<std::string>& argv, const std::string& socket,
             const std::string& cwd) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the new program; dup2 clears the flag on
    // descriptors 0 and 1. Otherwise the child would hold the writing end of its own input and
    // never see it close.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    // Everything the child needs is made before forking: after it, only exec-safe calls.
    std::vector<std::string> env_text{"HALVANE_MCP_SOCKET=" + socket,
                                      "HALVANE_MCP_MARKER=" + cwd + "/no-marker",
                                      "PATH=/usr/bin:/bin"};
    std::vector<char*> args, env;
    // These pointers lead into `argv` and `env_text`, which must stay unchanged until execve.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // A failed chdir or execve ends the child with status 127, but ok() is still true, since it
    // only tells that the fork worked.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (::chdir(cwd.c_str()) == 0) ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = mcp::bridge::Fd(in[1]);
    out_ = mcp::bridge::Fd(out[0]);
}

Child::~Child() {
    in_.reset();
    if (pid_ > 0) {
        kill_now();
    }
}

void Child::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second call, such as the destructor's, do nothing, so a process number reused by the
    // system is not signalled.
    pid_ = -1;
}

bool Child::send(const json& message) {
    return mcp::bridge::write_all(in_.get(), message.dump() + "\n");
}

std::optional<json> Child::next() {
    bool ended = false;
    auto line = read_line(out_.get(), buf_, ended);
    if (!line) return std::nullopt;
    // With exceptions off, a line that is not JSON gives a discarded value, which differs from the
    // empty optional of a timeout.
    return json::parse(*line, nullptr, false);
}

bool Child::handshake(const std::string& name) {
    if (!send({{"jsonrpc", "2.0"},
               {"id", 1},
               {"method", "initialize"},
               {"params",
                {{"protocolVersion", "2025-06-18"},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", name}, {"version", "9.9"}}}}}})) {
        return false;
    }
    const auto reply = next();
    // An error reply or a discarded value has no "result" and fails the handshake.
    if (!reply || !reply->contains("result")) return false;
    return send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
}

bool Child::call(int id, const std::string& tool, std::optional<json> token) {
    json params{{"name", tool}, {"arguments", json::object()}};
    // A token holding JSON null is still sent; only an empty optional leaves _meta out.
    if (token) params["_meta"] = {{"progressToken", *token}};
    return send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}});
}

Pool::Pool() {
    // Keeps run() from returning before the test has posted any work.
    work_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) {
        // Raised before the thread starts, so drain() cannot see zero too early.
        ++running_;
        threads_.emplace_back([this] {
            io_.run();
            std::lock_guard lock(mu_);
            --running_;
            cv_.notify_all();
        });
    }
}

bool Pool::drain() {
    // Harmless when repeated, as happens when the destructor drains again after a test did.
    work_.reset();
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return running_ == 0; });
}

Pool::~Pool() {
    // Work that outlasts the wait is abandoned: stop() makes run() return without finishing it, so
    // the threads can be joined.
    if (!drain()) io_.stop();
    for (auto& t : threads_) t.join();
}

std::string bridge_program() {
    return HALVANE_DESKTOP_PROGRAM;
}

}  // namespace server_test
