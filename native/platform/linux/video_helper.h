#pragma once
// One persistent helper thread that runs half of a job while the caller runs the other half, so
// that picture conversion takes two cores without starting a thread per frame.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::av {

class HelperThread {
  public:
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Runs `theirs` on the helper and `mine` on the calling thread; returns when both are done.
    void run_both(const std::function<void()>& mine, const std::function<void()>& theirs);

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void()>* job_ = nullptr;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace platform::av
