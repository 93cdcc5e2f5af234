/*
 * Drives the native file dialog against a real GTK chooser on an X display. pick_file blocks its
 * caller, so the tests call it from a std::async thread while their own thread turns the main
 * loop, finds the chooser by its title and answers it with a GTK response. The fixture supplies
 * the main window and records the label for which the dialog asks a parent. The accept and cancel
 * tests poll the future between turns of the loop, as a blocking wait would stop the loop that has
 * to deliver the response.
 */
#include "desktop/linux/native_file_dialog.hpp"

#include "main_loop.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#ifndef DESKTOP_SCREENSHOT_DIR
#define DESKTOP_SCREENSHOT_DIR "."
#endif

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::run_loop_until;

// Walks the process's toplevel windows and returns the visible chooser with exactly this title, or
// null while it is not up yet; with two matches the last in the list wins. GTK hands over the list
// but not the windows in it, so just the list is freed and the result is borrowed.
GtkFileChooserDialog* open_chooser(const char* title) {
    GtkFileChooserDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) {
            found = GTK_FILE_CHOOSER_DIALOG(l->data);
        }
    }
    g_list_free(windows);
    return found;
}

class NativeFileDialogX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves main_ and dialog_ null, and TearDown still runs, hence its null
        // check.
        if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
            GTEST_SKIP() << "no X display for GTK; run through scripts/test";
        }
        // The GTK fallback dialog, which the test can answer, not a portal's.
        g_setenv("GTK_USE_PORTAL", "0", TRUE);
        main_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(main_), "voxlane");
        dialog_ = make_native_file_dialog([this](const std::string& label) {
            asked_label_ = label;
            return label == "main" ? GTK_WINDOW(main_) : nullptr;
        });
    }
    void TearDown() override {
        // The dialog's parent callback reads main_, so the dialog goes before the window.
        dialog_.reset();
        if (main_ != nullptr) gtk_widget_destroy(main_);
    }

public:
    GtkWidget* main_ = nullptr;
    std::string asked_label_;
    std::unique_ptr<FileDialog> dialog_;
    // Outer level: whether pick_file has returned; inner level: what it answered, none for no
    // file.
    std::optional<std::optional<std::string>> inline_answer_;
};

TEST_F(NativeFileDialogX11, TaskThreadWaitsForTheChosenFile) {
    char pattern[] = "/tmp/desktop-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The space makes the expected URI differ from the bare path: it ends in own%20model.bin.
    const fs::path model = fs::path(pattern) / "own model.bin";
    std::ofstream(model) << "ggml";

    auto answer = std::async(std::launch::async, [this] {
        return dialog_->pick_file("Choose a speech model file", FileFilter{"ggml", {"bin"}}, "main");
    });
    GtkFileChooserDialog* chooser = nullptr;
    ASSERT_TRUE(run_loop_until([&] { return (chooser = open_chooser("Choose a speech model file")) != nullptr; }));
    EXPECT_EQ(asked_label_, "main");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(main_));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    ASSERT_EQ(g_slist_length(filters), 1u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "ggml");
    g_slist_free(filters);

    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), pattern);
    // The condition never holds, so this simply runs the loop for 500 ms, time for the chooser to
    // load the folder before a file in it is selected.
    run_loop_until([] { return false; }, 500ms);
    gtk_window_resize(GTK_WINDOW(chooser), 720, 460);
    run_loop_until([] { return false; }, 300ms);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(chooser));
    // The picture is a by-product: a missing pixbuf or a failed save does not fail the test.
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                     gdk_window_get_height(window))) {
        gdk_pixbuf_save(shot, (fs::path(DESKTOP_SCREENSHOT_DIR) / "file_dialog.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), model.c_str()));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(run_loop_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    gchar* expected = g_filename_to_uri(model.c_str(), nullptr, nullptr);
    EXPECT_EQ(answer.get(), std::optional<std::string>(expected));
    g_free(expected);
    fs::remove_all(pattern);
}

TEST_F(NativeFileDialogX11, CancelAnswersNone) {
    auto answer = std::async(std::launch::async, [this] {
        return dialog_->pick_file("Sprachmodell-Datei wählen", FileFilter{"ggml", {"bin"}}, "absent");
    });
    GtkFileChooserDialog* chooser = nullptr;
    ASSERT_TRUE(run_loop_until([&] { return (chooser = open_chooser("Sprachmodell-Datei wählen")) != nullptr; }));
    // The label is not "main", so the parent callback returned null and the chooser has no
    // transient parent.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(run_loop_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), std::nullopt);
}

TEST_F(NativeFileDialogX11, MainThreadAndShutdownNeverHang) {
    // Asked on the main loop itself: answers none at once instead of waiting
    // for itself.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<NativeFileDialogX11*>(data);
            self->inline_answer_ = self->dialog_->pick_file("t", FileFilter{"ggml", {"bin"}}, "main");
            return G_SOURCE_REMOVE;
        },
        this);
    ASSERT_TRUE(run_loop_until([&] { return inline_answer_.has_value(); }));
    EXPECT_EQ(*inline_answer_, std::nullopt);

    // A waiting thread is let go when the dialog service ends.
    auto answer = std::async(std::launch::async, [this] {
        return dialog_->pick_file("Left open", FileFilter{"ggml", {"bin"}}, "main");
    });
    // Waits for the chooser to show, so that the thread is inside pick_file when the dialog is
    // destroyed.
    ASSERT_TRUE(run_loop_until([&] { return open_chooser("Left open") != nullptr; }));
    dialog_.reset();
    // The loop does not turn during this wait, so the release has to come without any further
    // main-loop event.
    EXPECT_EQ(answer.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt);
    // The chooser may outlive the service; cancelling it and turning the loop a little longer
    // clears it before the next test.
    if (GtkFileChooserDialog* chooser = open_chooser("Left open")) {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    }
    run_loop_until([] { return false; }, 100ms);
}

}  // namespace
}  // namespace desktop
