/*
 * Keeps a copy of what each recorded call was given, in call order, with the application's event
 * count read at that moment, so a test can tell which events went out before it. Presenting a
 * request raises a counter and stores its req; closing clears the req but leaves the counter, so
 * revisions never repeat. A presentation is current when both still match. One mutex guards all of
 * this state.
 */
#pragma once
// An app shell for the incoming-request tests: it records each call with the number of events
// the application had sent before it, and presents requests under numbered revisions.
#include <mutex>
#include <string>
#include <vector>

#include "engine/incoming/shell.h"
#include "fake_app.h"

namespace apptest {

class RecordingShell final : public engine::incoming::Shell {
  public:
    struct Call {
        std::string name;
        nlohmann::json value;
        size_t events_before = 0;
    };

    explicit RecordingShell(FakeApp& app) : app_(app) {}

    std::optional<std::string> request_incoming(const nlohmann::json& payload) override {
        std::lock_guard hold(mutex_);
        presented_ = payload["request"]["req"].get<std::string>();
        ++revision_;
        add("request_incoming", payload);
        return std::nullopt;
    }
    nlohmann::json prepare_foreground_incoming(nlohmann::json request) override {
        std::lock_guard hold(mutex_);
        presented_ = request["req"].get<std::string>();
        request["window_revision"] = std::to_string(++revision_);
        add("prepare_foreground_incoming", request);
        return request;
    }
    // A close for a request that has since been replaced leaves the newer one presented, yet is
    // recorded all the same.
    void close_incoming_for(std::string_view req) override {
        std::lock_guard hold(mutex_);
        if (presented_ == req) presented_.clear();
        add("close_incoming_for", req);
    }
    void close_incoming() override {
        std::lock_guard hold(mutex_);
        presented_.clear();
        add("close_incoming", nullptr);
    }
    // The revision is compared as decimal text: after a second request, "1" is stale and "2"
    // passes. After a close nothing is current, not even an empty req.
    bool incoming_presentation_current(std::string_view req, std::string_view revision) override {
        std::lock_guard hold(mutex_);
        return !presented_.empty() && presented_ == req && revision == std::to_string(revision_);
    }
    boost::asio::awaitable<std::optional<std::string>> show_session_pill(
        nlohmann::json payload) override {
        {
            // The inner block gives up the lock before the coroutine returns.
            std::lock_guard hold(mutex_);
            add("show_session_pill", payload);
        }
        co_return std::nullopt;
    }

    std::vector<Call> calls(const std::string& name) {
        std::lock_guard hold(mutex_);
        std::vector<Call> out;
        for (const auto& c : calls_) {
            if (c.name == name) out.push_back(c);
        }
        return out;
    }
    // The revision of the current presentation, as the page reports it.
    std::string revision() {
        std::lock_guard hold(mutex_);
        return std::to_string(revision_);
    }

  private:
    // The caller must hold mutex_; locking it again here would deadlock, as std::mutex is not
    // recursive.
    void add(std::string name, nlohmann::json value) {
        calls_.push_back({std::move(name), std::move(value), app_.event_count()});
    }

    FakeApp& app_;
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::string presented_;
    uint64_t revision_ = 0;
};

}  // namespace apptest
