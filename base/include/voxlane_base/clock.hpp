#pragma once

// The time source of the program's threads, injectable so that tests move
// time by hand instead of waiting.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace voxlane_base::clock {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Waits on `cv` (with `lock` held) until notified or `deadline` passes;
    // may return early, callers re-check.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) = 0;
};

// The monotonic system clock.
std::shared_ptr<Clock> steady();

}  // namespace voxlane_base::clock
