// The executor on real threads: a thread per serial queue and a main loop run by the caller.
#include "platform/thread_executor.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

// Jobs by (due µs, posting number), run by whichever thread calls run().
class ThreadExecutor::Loop {
  public:
    // Notifies under the lock: once it is released a job may already have dropped the last
    // reference to this loop.
    void post(uint64_t due_us, Job job) {
        std::lock_guard lock(mu_);
        jobs_.emplace(std::make_pair(due_us, next_id_++), std::move(job));
        cv_.notify_one();
    }

    void run() {
        runner_ = std::this_thread::get_id();
        std::unique_lock lock(mu_);
        while (!quit_) {
            if (jobs_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const uint64_t due = jobs_.begin()->first.first;
            const uint64_t now = base::SystemClock::instance().now_us();
            if (due > now) {
                cv_.wait_for(lock, std::chrono::microseconds(due - now));
                continue;
            }
            Job job = std::move(jobs_.begin()->second);
            jobs_.erase(jobs_.begin());
            lock.unlock();
            job();
            job = nullptr;  // its captures go on this thread, before the lock is taken again
            lock.lock();
        }
        quit_ = false;
    }

    void quit() {
        std::lock_guard lock(mu_);
        quit_ = true;
        cv_.notify_all();
    }

    void clear() {
        std::map<std::pair<uint64_t, uint64_t>, Job> dropped;
        std::lock_guard lock(mu_);
        dropped.swap(jobs_);
    }

    bool runs_here() const { return runner_ == std::this_thread::get_id(); }

  private:
    std::atomic<std::thread::id> runner_{};
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::pair<uint64_t, uint64_t>, Job> jobs_;
    uint64_t next_id_ = 0;
    bool quit_ = false;
};

namespace {

uint64_t now_us() {
    return base::SystemClock::instance().now_us();
}

class ThreadQueue final : public SerialQueue {
  public:
    explicit ThreadQueue(std::string label)
        : label_(std::move(label)),
          loop_(std::make_shared<ThreadExecutor::Loop>()),
          thread_([loop = loop_] { loop->run(); }) {}

    ~ThreadQueue() override {
        loop_->quit();
        // A job that drops the last reference to its own queue cannot wait for itself; its
        // thread ends after that job, holding the loop alive until then.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
        loop_->clear();
    }
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    void post(Job job) override { loop_->post(now_us(), std::move(job)); }
    void post_after(uint64_t delay_us, Job job) override {
        loop_->post(now_us() + delay_us, std::move(job));
    }
    void drain() override {
        std::promise<void> done;
        loop_->post(now_us(), [&] { done.set_value(); });
        done.get_future().wait();
    }
    const std::string& label() const override { return label_; }

  private:
    std::string label_;
    std::shared_ptr<ThreadExecutor::Loop> loop_;
    std::thread thread_;
};

}  // namespace

ThreadExecutor::ThreadExecutor() : main_(std::make_shared<Loop>()) {}
ThreadExecutor::~ThreadExecutor() = default;

std::shared_ptr<SerialQueue> ThreadExecutor::make_queue(std::string label) {
    return std::make_shared<ThreadQueue>(std::move(label));
}

void ThreadExecutor::post_main(Job job) {
    main_->post(now_us(), std::move(job));
}
void ThreadExecutor::post_main_after(uint64_t delay_us, Job job) {
    main_->post(now_us() + delay_us, std::move(job));
}
const Clock& ThreadExecutor::clock() const {
    return base::SystemClock::instance();
}
void ThreadExecutor::run_main() {
    main_->run();
}
void ThreadExecutor::quit_main() {
    main_->quit();
}
bool ThreadExecutor::on_main_thread() const {
    return main_->runs_here();
}
void ThreadExecutor::run_main_sync(Job job) {
    run_on_main(*this, job);
}

}  // namespace platform
