#include "linux/main_loop.hpp"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace voxlane_paste::x11 {

namespace {

gboolean run_step(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_step(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MainLoopScheduler::after(std::chrono::milliseconds wait, std::function<void()> step) {
    const auto ms = wait.count() <= 0 ? 0 : std::min<std::chrono::milliseconds::rep>(wait.count(),
                                                                                 std::numeric_limits<guint>::max());
    auto owned = std::make_unique<std::function<void()>>(std::move(step));
    // GLib owns the step from here and frees it through delete_step. The step
    // runs on the loop of the thread that scheduled it (a paste worker's, or
    // the main loop).
    GSource* timer = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(timer, &run_step, owned.release(), &delete_step);
    g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
}

paster::Loop main_loop() {
    static const paster::Loop loop{std::make_shared<MainLoopScheduler>(), steps::PasteQueue::create()};
    return loop;
}

}  // namespace voxlane_paste::x11
