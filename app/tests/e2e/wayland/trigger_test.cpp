// The built program on a Wayland session end to end: a headless sway (from
// scripts/test) with a GTK text field of the test on it, speech on the
// virtual microphone, a model that says one sentence through the real engine.
// `voxlane --start` starts the program and a dictation, `voxlane --stop`
// hands over to it and ends the take; the sentence reaches the field and
// the user's clipboard comes back.
#include "program_on_wayland.hpp"

#include <voxlane_base/testing/environment.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;
using namespace voxlane::e2e;
using voxlane_base::testing::environment_with;

constexpr const char* kSaid = "Hello from the test.";

class WaylandTrigger : public ProgramOnWayland {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(set_up("VOXLANE_TEST_WAYLAND_DISPLAY", kSaid));
        if (IsSkipped()) return;
        // The test's own window goes to the same compositor.
        setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
        setenv("GDK_BACKEND", "wayland", 1);
        unsetenv("DISPLAY");
        setenv("NO_AT_BRIDGE", "1", 1);
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", fs::path(socket_).parent_path().c_str(), 1);
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "cannot open the Wayland display " << socket_;
    }

    void TearDown() override {
        if (window_ != nullptr) gtk_widget_destroy(window_);
        ProgramOnWayland::TearDown();
    }

    // The test's text field, focused by the compositor as it maps.
    void show_field() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        entry_ = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window_), entry_);
        gtk_widget_show_all(window_);
        ASSERT_TRUE(pump_until([this] { return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_); },
                               kStepLimit))
            << "the text field never got the keyboard focus";
    }

    std::string field_text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

    // What another client reads from the clipboard.
    std::optional<std::string> clipboard() {
        // Each run its own file: the output is appended.
        const fs::path out = home_ / ("wl-paste-" + std::to_string(++reads_) + ".out");
        auto read = Process::start({"wl-paste", "--no-newline"}, environment_with({}), out);
        const auto code = read.wait(kStepLimit);
        if (!code || *code != 0) return std::nullopt;
        return read_text(out);
    }

    GtkWidget* window_ = nullptr;
    GtkWidget* entry_ = nullptr;
    int reads_ = 0;
};

TEST_F(WaylandTrigger, StartAndStopFromTheCommandLinePasteIntoTheFocusedFieldAndTheClipboardComesBack) {
    ASSERT_NO_FATAL_FAILURE(show_field());
    auto copied = Process::start({"wl-copy", "the user's clipboard"}, environment_with({}), dir("wl-copy.out"));
    ASSERT_EQ(copied.wait(kStepLimit), std::optional<int>(0)) << read_text(dir("wl-copy.out"));
    ASSERT_EQ(clipboard(), std::optional<std::string>("the user's clipboard"));

    // No program runs: the trigger starts one, which then starts the take.
    program_ = Process::start({VOXLANE_PROGRAM, "--start"}, program_env(), dir("program.out"));
    ASSERT_TRUE(program_.started());
    ASSERT_TRUE(log_shows("session: wayland", kStartLimit));
    // The tray is a StatusNotifier item over D-Bus, on Wayland as on X11.
    EXPECT_TRUE(pump_until([this] { return !panel_->items().empty(); }, kStepLimit))
        << "the program's tray icon never reached the panel";
    ASSERT_TRUE(log_shows("dictation: Recording { mode: Toggle }", kStartLimit));
    ASSERT_TRUE(log_shows("audio: recording from "));
    ASSERT_NO_FATAL_FAILURE(speak());
    ASSERT_TRUE(log_shows("model: loaded on ", kStartLimit));

    // A second trigger hands over to the running program and ends the take.
    auto stop = Process::start({VOXLANE_PROGRAM, "--stop"}, program_env(), dir("stop.out"));
    ASSERT_EQ(stop.wait(kStepLimit), std::optional<int>(0)) << read_text(dir("stop.out"));
    ASSERT_TRUE(log_shows("shell: --stop"));
    EXPECT_TRUE(pump_until([this] { return field_text() == kSaid; }, kStartLimit)) << "the field holds: " << field_text();
    ASSERT_TRUE(log_shows("dictation: Idle"));
    EXPECT_EQ(count_of(log(), "start: voxlane "), 1u) << "the trigger started a second program";
    EXPECT_EQ(count_of(log(), "dictation: error"), 0u) << log();
    EXPECT_EQ(clipboard(), std::optional<std::string>("the user's clipboard"));
}

}  // namespace
