// The book watch task over the application's account state, on a thread of its own.
#include "account/book_watch_task.h"

#include <chrono>
#include <thread>

#include "account/book_watch.h"

namespace account {

void book_watch(Account& account, uint64_t generation, WatchEmit emit) {
    BookWatchHooks hooks{
        [&account] { return account.client(); }, std::move(emit),
        [](uint64_t seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }};
    std::thread([hooks = std::move(hooks), generation] {
        run_book_watch(hooks, generation);
    }).detach();
}

}  // namespace account
