#pragma once

// A thread with a GLib loop of its own for the pastes that wait on other
// processes or on the desktop (the Wayland tools, the portal's consent), so
// the main thread keeps answering the tray, the window and the signals while
// they wait. The paste steps' timeouts run on this loop too.

#include <glib.h>

#include <functional>
#include <memory>
#include <thread>

namespace voxlane::glue {

class PasteWorker {
public:
    using Job = std::function<void()>;

    PasteWorker();
    // Ends the loop and joins the thread: a job still running must have been
    // told to stop first. Jobs not started yet are dropped.
    ~PasteWorker();
    PasteWorker(const PasteWorker&) = delete;
    PasteWorker& operator=(const PasteWorker&) = delete;

    // Runs `job` on the worker, after the jobs handed in before it.
    void post(Job job);

private:
    struct ContextUnref {
        void operator()(GMainContext* c) const { g_main_context_unref(c); }
    };
    struct LoopUnref {
        void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
    };
    std::unique_ptr<GMainContext, ContextUnref> context_;
    std::unique_ptr<GMainLoop, LoopUnref> loop_;
    std::thread thread_;
};

// Hands `job` to the main thread's loop (GLib's default context).
void post_to_main(std::function<void()> job);

}  // namespace voxlane::glue
