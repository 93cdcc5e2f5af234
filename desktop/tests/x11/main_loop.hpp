#pragma once

// Main-loop helpers for the X11 tests: GTK and GIO deliver their events only
// while the default main context runs.

#include <glib.h>

#include <chrono>
#include <thread>

namespace desktop::testing {

// Runs the default main loop until the condition holds or the time is up.
template <typename Condition>
bool run_loop_until(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
                    std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// Runs the default main loop for the whole span.
inline void run_loop_for(std::chrono::milliseconds span, std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace desktop::testing
