#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace voxlane::headless {

// Notices the dictation worker's last log line. The worker runs on a thread
// of its own that ends after the shell is gone; the process must not end
// (nor the log shut down) while that thread still logs.
class WorkerEnd final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // False when the line did not come within `timeout`.
    bool wait(std::chrono::milliseconds timeout);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::mutex seen_mutex_;
    std::condition_variable seen_changed_;
    bool seen_ = false;
};

}  // namespace voxlane::headless
