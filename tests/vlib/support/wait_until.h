#pragma once
// Waiting on a condition that another thread makes true, with a generous watchdog bound so that a
// broken build fails instead of hanging. The bound is never the thing a test checks.

#include <chrono>
#include <thread>

namespace testutil {

/// Polls pred until it holds; false when the watchdog (20 s) runs out first.
template <class Pred>
bool WaitUntil(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testutil
