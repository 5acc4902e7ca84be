/*
 * Runs posted jobs on the test's thread under a manual clock. Main-thread posts and serial queues
 * all feed one shared map, sorted by due time and then by posting number. The run methods and
 * advance_us take jobs out in that order, and so does a drain on the main thread, for its own
 * queue. The lock is held only while a job is picked, so a running job may post more.
 */
#include "platform/headless/executor.h"

#include <future>
#include <map>
#include <mutex>
#include <utility>

namespace platform::headless {

struct HeadlessExecutor::State {
    struct Entry {
        // A destroyed queue leaves its entries in the map; run_matching drops them when it reaches
        // them.
        std::weak_ptr<const bool> alive;  // expires with the queue
        const void* queue;                // which queue (nullptr: the main thread)
        std::string label;
        Job job;
    };
    std::mutex mu;
    uint64_t next_id = 0;
    // (due µs, posting number) -> job
    std::map<std::pair<uint64_t, uint64_t>, Entry> jobs;

    void add(uint64_t due, std::weak_ptr<const bool> alive, const void* queue, std::string label,
             Job j) {
        std::lock_guard lock(mu);
        // The number keeps posting order among equal times: two jobs due at 500 become (500, 7)
        // and (500, 8). With the time alone as key, emplace would discard the second.
        jobs.emplace(std::make_pair(due, next_id++),
                     Entry{std::move(alive), queue, std::move(label), std::move(j)});
    }
};

namespace {

class HeadlessQueue final : public SerialQueue {
  public:
    HeadlessQueue(HeadlessExecutor& executor, std::shared_ptr<HeadlessExecutor::State> state,
                  const base::ManualClock& clock, std::string label)
        : executor_(executor), state_(std::move(state)), clock_(clock), label_(std::move(label)) {}

    void post(Job job) override { post_after(0, std::move(job)); }
    void post_after(uint64_t delay_us, Job job) override {
        state_->add(clock_.now_us() + delay_us, alive_, this, label_, std::move(job));
    }
    // Jobs run on the test's thread: there, running this queue's due jobs is all the waiting
    // there is (the main thread, blocked in the drain, runs nothing else meanwhile); elsewhere
    // the caller waits until the test runs them.
    void drain() override {
        if (executor_.on_main_thread()) {
            executor_.run_due_of(this);
            return;
        }
        // The marker is due now with a later number, so it runs after this queue's jobs that are
        // already due. Jobs delayed past this moment are not waited for.
        std::promise<void> done;
        post([&] { done.set_value(); });
        done.get_future().wait();
    }
    const std::string& label() const override { return label_; }

  private:
    HeadlessExecutor& executor_;  // outlives its queues
    std::shared_ptr<HeadlessExecutor::State> state_;
    const base::ManualClock& clock_;
    std::string label_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The main thread never goes away.
const std::shared_ptr<const bool> kMainAlive = std::make_shared<const bool>(true);

}  // namespace

HeadlessExecutor::HeadlessExecutor(base::ManualClock& clock)
    : clock_(clock), state_(std::make_shared<State>()) {}

HeadlessExecutor::~HeadlessExecutor() = default;

std::shared_ptr<SerialQueue> HeadlessExecutor::make_queue(std::string label) {
    return std::make_shared<HeadlessQueue>(*this, state_, clock_, std::move(label));
}

void HeadlessExecutor::post_main(Job job) {
    post_main_after(0, std::move(job));
}

void HeadlessExecutor::post_main_after(uint64_t delay_us, Job job) {
    state_->add(clock_.now_us() + delay_us, kMainAlive, nullptr, kMain, std::move(job));
}

bool HeadlessExecutor::on_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

size_t HeadlessExecutor::run_due() {
    return run_matching(nullptr, true);
}

size_t HeadlessExecutor::run_due_of(const void* queue) {
    return run_matching(queue, false);
}

size_t HeadlessExecutor::run_matching(const void* queue, bool all) {
    size_t ran = 0;
    for (;;) {
        State::Entry e;
        {
            std::lock_guard lock(state_->mu);
            auto it = state_->jobs.begin();
            // When one queue is wanted, due jobs of others are stepped over and stay in place. The
            // map is sorted by time, so the first job not yet due ends the search.
            while (it != state_->jobs.end() && it->first.first <= clock_.now_us() && !all &&
                   it->second.queue != queue)
                ++it;
            if (it == state_->jobs.end() || it->first.first > clock_.now_us()) return ran;
            // The job leaves the map before it runs, and each round starts again from the front,
            // so due work posted by a job runs in the same call.
            e = std::move(it->second);
            state_->jobs.erase(it);
        }
        if (e.alive.expired()) continue;  // its queue is gone
        // A job may drain another queue and so re-enter this method; the outer label is put back
        // afterwards.
        const std::string outer = std::move(running_);
        running_ = e.label;
        trace_.push_back(running_);
        e.job();
        running_ = outer;
        ++ran;
    }
}

void HeadlessExecutor::advance_us(uint64_t us) {
    // The clock stops at each due time on the way. From 100 with us = 50, a job due at 120 runs at
    // 120; if it posts another with a delay of 20, that one runs at 140, and the clock ends at
    // 150.
    const uint64_t end = clock_.now_us() + us;
    run_due();
    for (;;) {
        uint64_t due;
        {
            std::lock_guard lock(state_->mu);
            auto it = state_->jobs.begin();
            if (it == state_->jobs.end() || it->first.first > end) break;
            due = it->first.first;
        }
        if (due > clock_.now_us()) clock_.advance_us(due - clock_.now_us());
        run_due();
    }
    clock_.advance_us(end - clock_.now_us());
    run_due();
}

size_t HeadlessExecutor::pending() const {
    std::lock_guard lock(state_->mu);
    // Includes jobs not yet due and those of destroyed queues that no run has reached.
    return state_->jobs.size();
}

}  // namespace platform::headless
