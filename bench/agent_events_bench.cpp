// The engine threads' side of the agent event road: Agents::callback_event from four threads
// while the event thread applies "front" and "field" to three sessions, against a bare copy of
// the same event pushed into a mutex-guarded deque drained by one thread, in the same run. Prints
// the per-call latency percentiles of both and how often a full queue dropped an event (each
// time, the session of its view ends).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/sessions/agents.h"
#include "support/null_agent_hooks.h"
#include "support/scripted_agent_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 4;
constexpr int kPerThread = 50'000;

const std::string kViews[] = {"v1", "v2", "v3"};
const std::string kFront = "org.gnome.Nautilus\tHome — Files";
const std::string kField = "edit\t-\t5+0\t5\t0\tSearch\thello";

template <class Call>
std::vector<double> run(Call&& call) {
    std::vector<std::vector<double>> each(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            each[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) {
                const auto start = Clock::now();
                call(kViews[(t + i) % 3], (i & 1) ? "front" : "field", (i & 1) ? kFront : kField);
                each[t].push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<double> all;
    for (auto& e : each) all.insert(all.end(), e.begin(), e.end());
    std::sort(all.begin(), all.end());
    return all;
}

double pct(const std::vector<double>& sorted, double p) {
    return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// The bare copy: the same three strings copied into a deque under a mutex, one thread draining.
struct Bare {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<mcp::sessions::CallbackEvent> q;
    bool stop = false;
    std::thread drain{[this] {
        std::unique_lock hold(mu);
        for (;;) {
            ready.wait(hold, [this] { return stop || !q.empty(); });
            if (q.empty() && stop) return;
            q.pop_front();
        }
    }};
    std::atomic<uint64_t> seq{1};
    void push(const std::string& v, const char* k, const std::string& t) {
        mcp::sessions::CallbackEvent e{v, k, t, seq.fetch_add(1)};
        {
            std::lock_guard hold(mu);
            q.push_back(std::move(e));
        }
        ready.notify_one();
    }
    ~Bare() {
        {
            std::lock_guard hold(mu);
            stop = true;
        }
        ready.notify_all();
        drain.join();
    }
};

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "halvane-agent-events-bench";
    auto agents = mcp::sessions::Agents::create(
        {dir / "mcp", dir / "home", dir / "logs", dir / "Downloads", "1",
         std::make_shared<testsupport::ScriptedAgentEngine>(),
         std::make_shared<testsupport::NullAgentHooks>(),
         nullptr, {}, {}, {}, dir / "cache"});
    // A session that a full queue ended is opened again at once, as its agent would, so that the
    // event thread keeps applying to three sessions; each reopening counts one overflow.
    std::atomic<uint64_t> drops{0};
    std::atomic<bool> running{true};
    const auto reopen = [&](bool count) {
        for (const auto& v : kViews) {
            if (agents->sessions.lock()->contains(v)) continue;
            auto s = std::make_shared<mcp::sessions::AgentSession>(
                v, agents->event_seq.fetch_add(1), true, agents->clock->now());
            agents->sessions.lock()->emplace(v, s);
            if (count) ++drops;
        }
    };
    reopen(false);
    std::thread keeper([&] {
        while (running.load()) {
            reopen(true);
            std::this_thread::yield();
        }
    });
    const auto ours = run([&](const std::string& v, const char* k, const std::string& t) {
        agents->callback_event(v, k, t);
    });
    agents->wait_events();
    running = false;
    keeper.join();
    std::vector<double> bare;
    {
        Bare b;
        bare = run([&](const std::string& v, const char* k, const std::string& t) { b.push(v, k, t); });
    }
    std::printf("%-16s %10s %10s %10s\n", "ns per call", "p50", "p99", "p99.9");
    std::printf("%-16s %10.0f %10.0f %10.0f\n", "callback_event", pct(ours, 0.5), pct(ours, 0.99),
                pct(ours, 0.999));
    std::printf("%-16s %10.0f %10.0f %10.0f\n", "bare push", pct(bare, 0.5), pct(bare, 0.99),
                pct(bare, 0.999));
    std::printf("p99 ratio %.2f (goal <= 2); sessions ended by a full queue: %llu\n",
                pct(ours, 0.99) / pct(bare, 0.99), static_cast<unsigned long long>(drops.load()));
    return 0;
}
