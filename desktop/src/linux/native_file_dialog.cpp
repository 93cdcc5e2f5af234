/*
 * Lets a worker thread ask the user for a file and blocks it until there is an answer. `pick_file`
 * shares a `Request` with the main loop, where `show_on_main` opens the GTK dialog and
 * `on_response` passes the choice back through `finish`. `close` can end the wait from elsewhere
 * with an empty answer.
 */
#include "desktop/linux/native_file_dialog.hpp"

#include "voxlane_base/log.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

namespace desktop {

namespace {

std::shared_ptr<spdlog::logger> logger() { return voxlane_base::log::module_logger("desktop::dialog"); }

// One question to the user, shared by the waiting thread and the main loop.
struct Request {
    std::string title;
    FileFilter filter;
    std::string parent_label;
    WindowLookup parent_window;

    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::string> uri;

    // The first answer wins: after `close` has given an empty one, a later response from the
    // dialog changes nothing.
    void finish(std::optional<std::string> chosen) {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        uri = std::move(chosen);
        answered.notify_all();
    }
};

// Keeps the request alive while its dialog is open; `on_response` deletes it.
struct Shown {
    std::shared_ptr<Request> request;
    GtkFileChooserNative* dialog = nullptr;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
            chosen = uri;
            g_free(uri);
        }
    }
    // Whatever was not an accept leaves `chosen` empty, so cancelling still wakes the waiting
    // thread.
    shown->request->finish(std::move(chosen));
    g_object_unref(dialog);
    delete shown;
}

gboolean show_on_main(gpointer data) {
    // Takes over the heap-held pointer made by `pick_file`, so it is freed on each return path.
    std::unique_ptr<std::shared_ptr<Request>> owned(static_cast<std::shared_ptr<Request>*>(data));
    auto request = *owned;
    {
        std::lock_guard lock(request->mutex);
        if (request->done) return G_SOURCE_REMOVE;  // given up meanwhile
    }
    GtkWindow* parent = request->parent_window ? request->parent_window(request->parent_label) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request->title.c_str(), parent,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    // Without a parent there is no window to be modal to.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    if (!request->filter.extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request->filter.name.c_str());
        for (const auto& extension : request->filter.extensions) {
            // The extension comes without its dot: `wav` becomes `*.wav`.
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    auto* shown = new Shown{request, dialog};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), shown);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

class NativeFileDialog final : public FileDialog {
public:
    explicit NativeFileDialog(WindowLookup parent_window) : parent_window_(std::move(parent_window)) {}

    ~NativeFileDialog() override { close(); }

    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // The list holds weak pointers, so a question whose caller has returned is skipped here
        // and cleared out by the next `pick_file`.
        for (auto& weak : pending_) {
            if (auto request = weak.lock()) request->finish(std::nullopt);
        }
    }

    std::optional<std::string> pick_file(const std::string& title, const FileFilter& filter,
                                         const std::string& parent_window_label) override {
        // The dialog is shown and answered on the main loop; waiting here on its own thread would
        // block the answer for good.
        if (g_main_context_is_owner(g_main_context_default())) {
            logger()->warn("dialog: the file dialog cannot wait on the main thread");
            return std::nullopt;
        }
        auto request = std::make_shared<Request>();
        request->title = title;
        request->filter = filter;
        request->parent_label = parent_window_label;
        request->parent_window = parent_window_;
        {
            std::lock_guard lock(mutex_);
            // Checked under the same lock that adds the request, so `close` either finds it in the
            // list or is seen here.
            if (closed_) return std::nullopt;
            pending_.remove_if([](const std::weak_ptr<Request>& weak) { return weak.expired(); });
            pending_.push_back(request);
        }
        g_idle_add_full(G_PRIORITY_DEFAULT, show_on_main, new std::shared_ptr<Request>(request), nullptr);
        std::unique_lock lock(request->mutex);
        // The condition also covers an answer given before the wait begins.
        request->answered.wait(lock, [&] { return request->done; });
        return request->uri;
    }

private:
    WindowLookup parent_window_;
    std::mutex mutex_;
    std::list<std::weak_ptr<Request>> pending_;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<FileDialog> make_native_file_dialog(WindowLookup parent_window) {
    return std::make_unique<NativeFileDialog>(std::move(parent_window));
}

}  // namespace desktop
