#include "event_pump.hpp"

#include <chrono>

namespace voxlane::headless {

EventPump::EventPump(LineOutput& output, const desktop::testing::FakeApp& app) : output_(output), app_(app) {
    thread_ = std::thread([this] {
        std::size_t seen = 0;
        while (!stopping_.load()) {
            // Wakes on a new event, or now and then to look at the stop flag.
            const bool more = app_.wait_events(
                [&](const std::vector<desktop::testing::EmittedEvent>& all) {
                    if (all.size() == seen) return false;
                    seen = all.size();
                    return true;
                },
                std::chrono::milliseconds(100));
            if (more) output_.events();
        }
        output_.events();
    });
}

EventPump::~EventPump() { stop(); }

void EventPump::stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace voxlane::headless
