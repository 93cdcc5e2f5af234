#pragma once

#include "line_output.hpp"

#include <atomic>
#include <thread>

namespace voxlane::headless {

// Prints the events no reply carried along, soon after they are emitted
// (the dictation, the model load and downloads emit on their own).
class EventPump {
public:
    EventPump(LineOutput& output, const desktop::testing::FakeApp& app);
    ~EventPump();
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    // Ends the thread after printing what was emitted so far.
    void stop();

private:
    LineOutput& output_;
    const desktop::testing::FakeApp& app_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace voxlane::headless
