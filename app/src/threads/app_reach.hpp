#pragma once

// The running application as threads other than the main one reach it. A
// thread keeps this handle, never the application itself: once the program
// has cut it off (quitting, before the application goes), a use is skipped
// instead of landing in freed memory.

#include <desktop/app.hpp>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace voxlane::threads {

class AppReach {
public:
    explicit AppReach(desktop::App& app) : app_(&app) {}
    AppReach(const AppReach&) = delete;
    AppReach& operator=(const AppReach&) = delete;

    // Runs `use` with the application, which stays until `use` returns;
    // false when it was cut off. `use` must not wait for the main thread.
    bool with(const std::function<void(desktop::App&)>& use);

    // From now on every use is skipped; returns once the uses under way have
    // ended. Main thread, never from inside a use.
    void cut_off();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    desktop::App* app_;
    std::size_t users_ = 0;
};

// The application's reach, registered as its state at the first call (the
// program's start-up makes it); threads keep the handle it answers.
std::shared_ptr<AppReach> reach_of(desktop::App& app);

}  // namespace voxlane::threads
