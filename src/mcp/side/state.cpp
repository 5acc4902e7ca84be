// The agent side's state, listening and stopping.
#include "mcp/side/state.h"

#include <unistd.h>

#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/native/log.h"

namespace mcp {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> listen_here(McpState& state) {
    const auto agents = state.agents();
    if (!agents) co_return;
    // The lock is held until the coroutine ends, so checking the slot, binding and filling it are
    // one step. A second listen waits here and then finds the server running.
    auto slot = co_await state.server.lock();
    if (*slot) co_return;
    const asio::any_io_executor ex = state.executor();
    std::error_code error;
    std::optional<server::Server> running =
        state.socket_path.empty()
            ? server::Server::listen(ex, agents->version, agents, error)
            : server::Server::listen(ex, state.socket_path, agents->version, agents, error);
    if (!running) {
        state.channel_taken.exchange(error == std::errc::address_in_use);
        ::engine::log_as("web", "mcp: the channel did not open: " + error.message());
        co_return;
    }
    // Clears what an earlier failed attempt may have left, so that with_channel stops reporting
    // the channel as taken.
    state.channel_taken.exchange(false);
    *slot = std::move(running);
}

asio::awaitable<void> stop_here(McpState& state) {
    auto slot = co_await state.server.lock();
    if (!*slot) co_return;
    // Stopping removes the socket file too.
    (*slot)->stop();
    // An empty slot is what lets a later listen bind again.
    slot->reset();
}

// The server lock's waits are cancellable operations, which want a strand.
template <class Step>
asio::awaitable<void> on_strand(Step step, McpState& state) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Calling the step only creates its coroutine; the body starts when co_spawn runs it, and so
    // runs on the strand from its first line.
    auto task = step(state);
    co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

}  // namespace

// Hands out a copy made under the mutex, so the caller's manager stays alive without the lock.
std::shared_ptr<sessions::Agents> McpState::agents() const {
    std::lock_guard hold(mu_);
    return agents_;
}

void McpState::set_agents(std::shared_ptr<sessions::Agents> agents) {
    {
        std::lock_guard hold(mu_);
        if (agents_) return;
        agents_ = agents;
    }
    // Reached only by the call that filled the slot. `agents_` already has its own copy, so the
    // parameter can be moved, and `mu_` is released first so that the two locks are never held
    // together.
    if (sink_) *sink_->agents.lock() = std::move(agents);
}

// The flag is stored before the signal, so that the agent task, once woken, already sees it set.
// The pool is joined at the end, so this must not be called from one of the pool's own threads.
void McpState::finish() {
    finishing.store(true);
    finished.signal();
    // Only tries the lock: a listen or stop in progress may hold it across a suspension, and
    // waiting for that could hold up the exit.
    if (auto slot = server.try_lock()) {
        std::optional<server::Server>& running = **slot;
        if (running) running->stop();
        running.reset();
    }
    // stop() abandons work still queued, so join() waits only for handlers that are already
    // running and not for open connections.
    pool_.stop();
    pool_.join();
}

asio::awaitable<void> listen(McpState& state) {
    co_await on_strand(listen_here, state);
}

asio::awaitable<void> stop_listening(McpState& state) {
    co_await on_strand(stop_here, state);
}

nlohmann::json with_channel(const McpState& state, nlohmann::json status) {
    if (state.channel_taken.load()) status["channel"] = "taken";
    return status;
}

nlohmann::json unsupported_status() {
    return nlohmann::json{{"allowed", nlohmann::json::array()},
                          {"clients", nlohmann::json::array()},
                          {"download_dir", ""},
                          {"enabled", false},
                          {"full_log", false},
                          {"supported", false},
                          {"upload_roots", nlohmann::json::array()}};
}

}  // namespace mcp
