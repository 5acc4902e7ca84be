#pragma once
// Waiting on a condition in a test.
#include <chrono>
#include <thread>

namespace test_support {

// Polls `pred` every 10 ms until it holds or `limit` passed; answers its last value.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

}  // namespace test_support
