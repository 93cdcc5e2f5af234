#include "voxlane_stt_testing/fake_clock.hpp"

namespace voxlane_stt::testing {

voxlane_base::clock::TimePoint FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, voxlane_base::clock::TimePoint deadline) {
    {
        std::lock_guard own(mutex_);
        if (now_ >= deadline) return;
        waiter_cv_ = &cv;
        waiter_mutex_ = lock.mutex();
        deadline_ = deadline;
        ++waits_;
    }
    changed_.notify_all();
    cv.wait(lock);
    std::lock_guard own(mutex_);
    waiter_cv_ = nullptr;
    waiter_mutex_ = nullptr;
    deadline_.reset();
}

void FakeClock::advance(std::chrono::nanoseconds by) {
    std::condition_variable* cv = nullptr;
    std::mutex* mutex = nullptr;
    {
        std::lock_guard own(mutex_);
        now_ += by;
        cv = waiter_cv_;
        mutex = waiter_mutex_;
    }
    if (cv == nullptr) return;
    // Taking the waiter's lock orders this wake-up after its check of the time.
    { std::lock_guard waiter(*mutex); }
    cv->notify_all();
}

std::uint64_t FakeClock::timed_waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

bool FakeClock::wait_for_timed_waits(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waits_ >= count; });
}

std::optional<voxlane_base::clock::TimePoint> FakeClock::deadline() const {
    std::lock_guard lock(mutex_);
    return deadline_;
}

}  // namespace voxlane_stt::testing
