#include "voxlane_base/clock.hpp"

namespace voxlane_base::clock {

namespace {

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override {
        cv.wait_until(lock, deadline);
    }
};

}  // namespace

std::shared_ptr<Clock> steady() { return std::make_shared<SteadyClock>(); }

}  // namespace voxlane_base::clock
