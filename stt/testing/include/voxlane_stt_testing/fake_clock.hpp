#pragma once

#include <voxlane_base/clock.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace voxlane_stt::testing {

// Time that moves only when a test advances it. A timed wait blocks until
// the time is advanced (or the waiter is woken otherwise); tests can wait for
// the n-th timed wait to begin, which tells them the thread is idle.
class FakeClock final : public voxlane_base::clock::Clock {
public:
    voxlane_base::clock::TimePoint now() const override;
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, voxlane_base::clock::TimePoint deadline) override;

    void advance(std::chrono::nanoseconds by);

    // How many timed waits have begun so far.
    std::uint64_t timed_waits() const;
    // Blocks until at least `count` timed waits have begun; false after `timeout`.
    bool wait_for_timed_waits(std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // The deadline of the wait in progress, if any.
    std::optional<voxlane_base::clock::TimePoint> deadline() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    voxlane_base::clock::TimePoint now_{std::chrono::hours(1)};
    std::uint64_t waits_ = 0;
    std::condition_variable* waiter_cv_ = nullptr;
    std::mutex* waiter_mutex_ = nullptr;
    std::optional<voxlane_base::clock::TimePoint> deadline_;
};

}  // namespace voxlane_stt::testing
