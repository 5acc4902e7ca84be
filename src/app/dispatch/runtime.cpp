// The command runtime's two pools.
#include "app/dispatch/runtime.h"

#include <algorithm>

namespace app::dispatch {

Runtime::Runtime(size_t threads) : tasks_(std::max<size_t>(threads, 1)) {}

Runtime::~Runtime() {
    tasks_.join();
}

void Runtime::join() {
    tasks_.join();
}

}  // namespace app::dispatch
