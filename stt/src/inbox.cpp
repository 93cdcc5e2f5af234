#include "voxlane_stt/inbox.hpp"

#include <algorithm>

namespace voxlane_stt::inbox {

Inbox::Inbox(job::ThreadOptions options, std::shared_ptr<voxlane_base::clock::Clock> clock) : clock_(std::move(clock)) {
    state.options = std::move(options);
}

WaitOutcome Inbox::wait(bool model_loaded, voxlane_base::clock::TimePoint last_activity) {
    std::unique_lock lock(mutex);
    while (true) {
        if (state.shutdown) return Shutdown{};

        if (!state.queue.empty()) {
            QueuedJob next = std::move(state.queue.front());
            state.queue.pop_front();
            auto flag = std::make_shared<std::atomic<bool>>(false);
            state.current = flag;
            return Job{std::move(next.samples), state.options, std::move(flag), next.id, state.epoch};
        }

        if (state.options.idle_unload && model_loaded) {
            const auto now = clock_->now();
            const auto elapsed = now > last_activity ? now - last_activity : voxlane_base::clock::TimePoint::duration::zero();
            // Bounded so that huge settings cannot overflow the clock arithmetic.
            constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(voxlane_base::clock::TimePoint::duration::max() / 4);
            const auto idle = std::chrono::duration_cast<voxlane_base::clock::TimePoint::duration>(
                std::min<std::chrono::seconds>(*state.options.idle_unload, kLongest));
            if (elapsed >= idle) return IdleTimeout{};
            clock_->wait_until(lock, wake, now + (idle - elapsed));
        } else {
            wake.wait(lock);
        }
    }
}

}  // namespace voxlane_stt::inbox
