/*
 * Watches the log for one exact line and lets a thread wait for it. The flag is never reset, so a
 * wait begun after the line returns at once.
 */
#include "worker_end.hpp"

#include <string_view>

namespace voxlane::headless {

namespace {
constexpr std::string_view stopped_line = "hotkey: dictation worker stopped";
}

bool WorkerEnd::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(seen_mutex_);
    return seen_changed_.wait_for(lock, timeout, [&] { return seen_; });
}

void WorkerEnd::sink_it_(const spdlog::details::log_msg& msg) {
    // The whole payload must match; if the worker's wording changed, wait would run into its
    // timeout.
    if (std::string_view(msg.payload.data(), msg.payload.size()) != stopped_line) return;
    {
        std::lock_guard lock(seen_mutex_);
        seen_ = true;
    }
    seen_changed_.notify_all();
}

}  // namespace voxlane::headless
