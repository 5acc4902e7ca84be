/*
 * Turns input lines into replies, forwarded calls or cancellations. The application is connected
 * to at the first call, not at startup; a forwarded call is entered in the shared table, written
 * to the socket and then answered by that connection's reader thread. A failed write drops the
 * connection, so the next call opens a new one. At the end of input, drain gives open calls time
 * to finish before the destructor stops the readers.
 */
#include "mcp/bridge/stdio.h"

#include <sys/socket.h>

#include <system_error>

#include "base/clock.h"
#include "mcp/text.h"
#include "mcp/tools/catalog.h"
#include "mcp/tools/result.h"
#include "mcp/wire.h"

namespace mcp::bridge {
namespace {

constexpr uint64_t kDrainUs = 60'000'000;
constexpr uint64_t kDrainStepUs = 100'000;
constexpr std::string_view kWriteFailed = "Halvane closed the connection; call again";

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

Loop::Loop(Env env, Ports& ports, Output& out)
    : env_(std::move(env)), ports_(ports), shared_(out, env_.version) {
    setup_.version = env_.version;
    setup_.tools = tools::list();
}

Loop::~Loop() {
    {
        std::lock_guard lock(shared_.readers_mu);
        shared_.quiet = true;
        for (const auto& [conn, fd] : shared_.reader_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined with readers_mu released, because an ending reader takes that lock itself.
    for (auto& t : readers_) t.join();
}

void Loop::line(std::string_view text) {
    proto::Step s = proto::step(client_, text, setup_);
    if (auto* reply = std::get_if<proto::Step::Reply>(&s.what)) {
        shared_.out.line(reply->line);
    } else if (auto* call = std::get_if<proto::Step::Call>(&s.what)) {
        forward(std::move(*call));
    } else if (auto* c = std::get_if<proto::Step::Cancel>(&s.what)) {
        cancel(c->id);
    }
}

void Loop::answer(const nlohmann::json& id, const std::string& version, nlohmann::json result) {
    shared_.out.line(proto::result_line(id, version, std::move(result), env_.version));
}

nlohmann::json Loop::open() {
    Connected c = connect(env_, ports_);
    if (!c.fd) return std::move(c.failed);
    // The reader gets a descriptor of its own, so closing conn_ cannot pull it away from a read in
    // progress.
    Fd dup = c.fd.dup();
    const uint64_t no = conn_no_ + 1;
    if (!dup) return tools::error(tools::ErrorCode::SessionClosed, kWriteFailed);
    try {
        readers_.push_back(spawn_reader(std::move(dup), no, shared_));
    } catch (const std::system_error&) {
        std::lock_guard lock(shared_.readers_mu);
        // Left in place, the entry would have ~Loop shut down a number that is closed or reused by
        // then.
        shared_.reader_fds.erase(no);
        return tools::error(tools::ErrorCode::SessionClosed, kWriteFailed);
    }
    conn_no_ = no;
    conn_ = std::move(c.fd);
    return nullptr;
}

void Loop::forward(proto::Step::Call call) {
    if (!conn_) {
        nlohmann::json failed = open();
        if (!failed.is_null()) return answer(call.id, call.version, std::move(failed));
    }
    const uint64_t id = next_id_++;
    // Keyed by the JSON text, so the number 1 and the string "1" stay separate ids.
    ids_[dump(call.id)] = id;
    {
        // Entered before the write: the result may arrive before write_all returns, and the reader
        // drops results whose id it cannot find.
        std::lock_guard lock(shared_.pending_mu);
        shared_.pending[id] = Waiting{call.version, call.id, call.progress, conn_no_};
    }
    wire::CallLine out{id, call.name, std::move(call.arguments),
                       wire::ClientLine{call.client.name, call.client.version, own_cwd()}, call.progress};
    if (write_all(conn_.get(), wire::write(out) + "\n")) return;
    {
        std::lock_guard lock(shared_.pending_mu);
        shared_.pending.erase(id);
    }
    answer(call.id, call.version, tools::error(tools::ErrorCode::SessionClosed, kWriteFailed));
    conn_.reset();
}

void Loop::cancel(const nlohmann::json& id) {
    const auto it = ids_.find(dump(id));
    if (it == ids_.end() || !conn_) return;
    (void)write_all(conn_.get(), wire::cancel_line(it->second) + "\n");
}

void Loop::drain(const std::function<uint64_t()>& now_us, const std::function<void(uint64_t)>& wait_us) {
    bridge::drain(kDrainUs, [this] { return shared_.pending_count(); }, now_us, wait_us);
    // Closes only this side's descriptor; the reader's copy lives on until its stream ends or
    // ~Loop shuts it down.
    conn_.reset();
}

void drain(uint64_t wait_total_us, const std::function<std::size_t()>& pending,
           const std::function<uint64_t()>& now_us, const std::function<void(uint64_t)>& wait_us) {
    // The deadline is checked between waits, so the last wait may pass it by up to one step; with
    // nothing pending there is no wait.
    const uint64_t deadline = now_us() + wait_total_us;
    while (pending() != 0 && now_us() < deadline) wait_us(kDrainStepUs);
}

int run_stdio(Env env, int in_fd, int out_fd) {
    // Declared before loop so that it outlives it: reader threads may write here until ~Loop has
    // joined them.
    FdOutput out(out_fd);
    Loop loop(std::move(env), real_ports(), out);
    LineReader in(in_fd, false);
    while (auto text = in.next()) {
        if (!valid_utf8(*text)) break;
        if (!blank(*text)) loop.line(*text);
    }
    const auto& clock = base::SystemClock::instance();
    loop.drain([&] { return clock.now_us(); }, [&](uint64_t us) { loop.shared().wait_wake(us); });
    return 0;
}

}  // namespace mcp::bridge
