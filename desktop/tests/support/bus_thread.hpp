#pragma once

// A thread with a main context of its own, for the small bus services the
// tests run: they answer while the code under test waits for them, as
// another process would.

#include <glib.h>

#include <functional>
#include <future>
#include <thread>

namespace desktop::testing {

class BusThread {
public:
    BusThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~BusThread() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    // Runs work on the thread and waits for it.
    void run(std::function<void()> work) {
        std::promise<void> done;
        struct Job {
            std::function<void()> work;
            std::promise<void>* done;
        };
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                auto* job = static_cast<Job*>(data);
                job->work();
                job->done->set_value();
                return G_SOURCE_REMOVE;
            },
            new Job{std::move(work), &done}, [](gpointer data) { delete static_cast<Job*>(data); });
        done.get_future().wait();
    }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

}  // namespace desktop::testing
