#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace desktop {

// Work for the GLib main thread, run in the order it was posted. Posting
// always queues, also from the main thread, and never waits.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    using Task = std::function<void()>;

    static std::shared_ptr<MainQueue> create();

    // False once the queue is closed; the task is then dropped.
    bool post(Task task);
    // Main thread: drops what is pending and refuses later work.
    void close();

private:
    MainQueue() = default;
    static int drain(void* data);

    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace desktop
