/*
 * Hands tasks from other threads to the GLib main loop in batches: `post` queues under the mutex
 * and schedules `drain`, which takes the whole queue and runs it unlocked.
 */
#include "linux/main_queue.hpp"

#include <glib.h>

namespace desktop {

std::shared_ptr<MainQueue> MainQueue::create() { return std::shared_ptr<MainQueue>(new MainQueue()); }

bool MainQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        if (scheduled_) return true;
        scheduled_ = true;
    }
    // One idle source drains everything queued so far; the source keeps the
    // queue alive until it has run.
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, new std::shared_ptr<MainQueue>(shared_from_this()),
                    [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    return true;
}

void MainQueue::close() {
    // Declared before the lock, so the dropped tasks are destroyed after it is released and their
    // destructors may use the queue.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
}

int MainQueue::drain(void* data) {
    MainQueue& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<Task> batch;
    {
        std::lock_guard lock(queue.mutex_);
        batch.swap(queue.tasks_);
        // Cleared before the tasks run, so one that posts schedules a new source.
        queue.scheduled_ = false;
    }
    for (Task& task : batch) {
        {
            std::lock_guard lock(queue.mutex_);
            // Checked before each task: one that closes the queue stops the rest of its batch.
            if (queue.closed_) return G_SOURCE_REMOVE;
        }
        task();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace desktop
