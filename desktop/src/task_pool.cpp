#include "task_pool.hpp"

#include <pthread.h>

namespace desktop {

TaskPool::TaskPool(std::size_t threads, std::string thread_name) : thread_name_(std::move(thread_name)) {
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer workers still serve; spawn fails only with none
        }
    }
}

TaskPool::~TaskPool() { stop(); }

tl::expected<void, Error> TaskPool::spawn(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return tl::make_unexpected(Error{"the task pool has stopped"});
        if (threads_.empty()) return tl::make_unexpected(Error{"the task pool has no thread"});
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return {};
}

void TaskPool::stop() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // a task that stops its own pool
        } else {
            thread.join();
        }
    }
    // Dropped tasks are destroyed here, outside the lock: their captures may
    // answer calls as they go.
}

void TaskPool::work() {
    // The OS limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace desktop
