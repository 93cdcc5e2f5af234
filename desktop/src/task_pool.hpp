#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desktop {

// A few worker threads for commands that must not block the main thread.
// Tasks run in no particular order across threads; stopping lets the running
// tasks finish and drops those not yet started.
class TaskPool {
public:
    using Task = std::function<void()>;

    TaskPool(std::size_t threads, std::string thread_name);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    tl::expected<void, Error> spawn(Task task);
    void stop();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::string thread_name_;
    std::vector<std::thread> threads_;
};

}  // namespace desktop
