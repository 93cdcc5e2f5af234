#include "glue/paste_worker.hpp"

namespace voxlane::glue {

namespace {

gboolean run_job(gpointer data) {
    (*static_cast<PasteWorker::Job*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<PasteWorker::Job*>(data); }

void invoke(GMainContext* context, std::function<void()> job) {
    auto owned = std::make_unique<PasteWorker::Job>(std::move(job));
    // An idle source keeps the order the jobs came in; GLib frees the job
    // through drop_job whether it ran or not.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &run_job, owned.release(), &drop_job);
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

PasteWorker::PasteWorker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
    thread_ = std::thread([context = context_.get(), loop = loop_.get()] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

PasteWorker::~PasteWorker() {
    // Quit from inside the loop, so a quit before the loop started counts;
    // at a higher priority than the jobs waiting, which are dropped with the
    // context.
    auto quit = std::make_unique<Job>([loop = loop_.get()] { g_main_loop_quit(loop); });
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, &run_job, quit.release(), &drop_job);
    g_source_attach(source, context_.get());
    g_source_unref(source);
    thread_.join();
}

void PasteWorker::post(Job job) { invoke(context_.get(), std::move(job)); }

void post_to_main(std::function<void()> job) { invoke(g_main_context_default(), std::move(job)); }

}  // namespace voxlane::glue
