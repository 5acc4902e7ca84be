// The synchronous main-thread hop shared by every executor.
#include <future>

#include "platform/executor.h"

namespace platform {

void run_on_main(Executor& executor, const Job& job) {
    if (executor.on_main_thread()) {
        job();
        return;
    }
    std::promise<void> done;
    executor.post_main([&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace platform
