#pragma once
// Tool calls through the manager's door on virtual time: each call runs as a task on a one-thread
// context that the test polls while it moves the manual clock.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "agents_fixture.h"

namespace agents_test {

using nlohmann::json;
using namespace std::chrono_literals;

// First base, so the context outlives the manager and the clock whose waits it serves.
struct IoHolder {
    boost::asio::io_context io;
};

class CallsFixture : public IoHolder, public AgentsFixture {
  protected:
    using Outcome = std::shared_ptr<std::optional<json>>;

    std::vector<Outcome> outcomes;
    std::vector<std::tuple<uint64_t, std::optional<uint64_t>, std::string>> progress_seen;
    std::mutex progress_mu;

    void SetUp() override {
        start();
        auto p = agents->policy.lock();
        p->enabled = true;
    }

    void approve_client() {
        agents->policy.lock()->approve("claude", "/usr/bin/claude", "2026-01-01T00:00:00Z");
    }

    void publish(std::vector<mcp::sessions::CatalogEntry> list) { agents->set_catalog(list); }

    void allow(const std::string& id) { agents->policy.lock()->set_access(id, true); }

    // Starts a tool call; the outcome fills once it answered.
    Outcome call(const std::string& tool, json args = json::object(),
                 mcp::sessions::Caller who = {}, bool with_progress = false) {
        if (who.name.empty()) who = caller();
        auto out = std::make_shared<std::optional<json>>();
        mcp::sessions::Progress progress;
        if (with_progress)
            progress = [this](uint64_t done, std::optional<uint64_t> total, std::string_view m) {
                std::lock_guard hold(progress_mu);
                progress_seen.emplace_back(done, total, std::string(m));
            };
        auto task = agents->call(who, tool, std::move(args),
                                 std::make_shared<std::atomic<bool>>(false), std::move(progress));
        boost::asio::co_spawn(io, std::move(task), [out](std::exception_ptr e, json v) {
            if (e) std::rethrow_exception(e);
            *out = std::move(v);
        });
        outcomes.push_back(out);
        settle();
        return out;
    }

    // Calls still waiting end: their requests close and time runs on until they answered.
    void TearDown() override {
        for (int i = 0; i < 600; ++i) {
            if (std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->has_value(); }))
                break;
            for (auto& [id, a] : *agents->approvals.lock())
                if (a.reply) a.reply->close();
            for (auto& [n, p] : *agents->pending.lock()) p.result->close();
            clock->advance(1s);
            settle();
        }
    }

    // Runs whatever is ready now (event completions are posted from the event thread).
    void settle() {
        for (int i = 0; i < 3; ++i) {
            agents->wait_events();
            io.restart();
            io.poll();
        }
    }

    // Moves virtual time in steps, running what became ready after each.
    void pass(mcp::sessions::Duration total, mcp::sessions::Duration step = 100ms) {
        for (mcp::sessions::Duration d{}; d < total; d += step) {
            clock->advance(step);
            settle();
        }
    }

    // Moves time until the call answered; the virtual time it took.
    mcp::sessions::Duration finish(const Outcome& out, mcp::sessions::Duration limit = 120s) {
        const auto from = clock->now();
        while (!*out && clock->now() - from < limit) {
            clock->advance(100ms);
            settle();
        }
        EXPECT_TRUE(out->has_value()) << "no answer within the limit";
        return clock->now() - from;
    }

    static std::string text_of(const json& result) {
        return result["content"][0]["text"].get<std::string>();
    }
    static std::string error_of(const json& result) {
        return result["structuredContent"].value("error", "") + ": " +
               result["structuredContent"].value("message", "");
    }
    uint64_t pending_request() {
        auto p = agents->pending.lock();
        return p->empty() ? 0 : p->begin()->first;
    }
    static mcp::engine::Encoded picture(uint32_t w = 1366, uint32_t h = 768, uint32_t sw = 1920,
                                        uint32_t sh = 1080) {
        mcp::engine::Encoded e;
        e.bytes = {0xff, 0xd8, 0xff, 0xd9};
        e.mime = "image/jpeg";
        e.width = w;
        e.height = h;
        e.source_width = sw;
        e.source_height = sh;
        return e;
    }
};

}  // namespace agents_test
