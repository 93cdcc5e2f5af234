#pragma once

// The end-to-end tests' fixture: the built program in a temporary home on
// the test services, its log, a text field and an xterm as paste targets,
// and the shortcut held down with XTest while speech plays into the
// virtual microphone.
#include "process.hpp"
#include "temporary_home.hpp"

#include <voxlane_base/testing/environment.hpp>
#include <voxlane_base/testing/test_data.hpp>
#include <voxlane_core/config.hpp>
#include <voxlane_stt_testing/speaking_model.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

// Last: Xlib's macros (None, Bool, ...) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace voxlane::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voxlane_base::testing::environment_with;

// What the test model says, as the transcriber trims it.
inline constexpr std::string_view kSaid = voxlane_stt::testing::kSpokenSentence.substr(1);
// Generous: the suite runs on two busy cores beside other tests.
inline constexpr auto kStartLimit = 120s;
inline constexpr auto kStepLimit = 60s;

// The lines of `text` that contain `part`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

inline bool run_quietly(const std::vector<std::string>& args, const fs::path& output) {
    auto process = Process::start(args, environment_with({}), output);
    if (!process.started()) return false;
    const auto code = process.wait(kStepLimit);
    return code && *code == 0;
}

inline Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

inline void key(KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(xdisplay(), sym);
    XTestFakeKeyEvent(xdisplay(), code, down ? True : False, CurrentTime);
    XSync(xdisplay(), False);
}

// A shown top-level window on the display whose title starts with
// `prefix`, or 0.
inline Window shown_window_titled(const std::string& prefix) {
    Display* display = xdisplay();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Windows of other programs come and go between the listing and a look
    // at each: their errors are trapped, not fatal.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (std::string(name).starts_with(prefix)) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    return found;
}

// The window a window manager would name active, which the program asks
// for the frontmost application; no window manager runs on Xvfb.
inline void name_active(Window window) {
    const Atom active = XInternAtom(xdisplay(), "_NET_ACTIVE_WINDOW", False);
    if (window == 0) {
        XDeleteProperty(xdisplay(), DefaultRootWindow(xdisplay()), active);
    } else {
        XChangeProperty(xdisplay(), DefaultRootWindow(xdisplay()), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
    }
    XSync(xdisplay(), False);
}

inline bool save_screen(const fs::path& file) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (shot == nullptr) return false;
    const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(shot);
    return saved;
}

class DictationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "DISPLAY is not set (scripts/test starts Xvfb)";
        const char* pulse = std::getenv("PULSE_SERVER");
        if (pulse == nullptr || *pulse == '\0') {
            GTEST_SKIP() << "PULSE_SERVER is not set (scripts/test starts PulseAudio)";
        }
        // No desktop bus inside the test: the accessibility bridge stays off.
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "cannot open the X display " << display;
        ASSERT_FALSE(home_.path().empty()) << "no temporary folder";
        if (!run_quietly({"pactl", "info"}, home_.path() / "pactl.out")) {
            GTEST_SKIP() << "PulseAudio at " << pulse << " does not answer";
        }
        const fs::path vocabulary = voxlane_base::testing::data_dir() / "for-tests-ggml-tiny.en.bin";
        vad_ = voxlane_base::testing::data_dir() / "for-tests-silero-v6.2.0-ggml.bin";
        if (!fs::is_regular_file(vocabulary) || !fs::is_regular_file(vad_)) {
            GTEST_SKIP() << "the test models are missing in " << voxlane_base::testing::data_dir()
                         << " (VOXLANE_TESTDATA_DIR, ../shared/testdata)";
        }
        // The user's own model file: one that says a sentence, whatever it hears.
        model_ = home_.path() / "said.bin";
        auto written = voxlane_stt::testing::write_speaking_model(
            vocabulary, voxlane_stt::testing::kSpokenSentence, model_);
        ASSERT_TRUE(written) << written.error();
        auto speech = voxlane_base::testing::speech_wav("en", kSpeech);
        if (!speech) GTEST_SKIP() << speech.error();
        speech_ = *speech;
        start_bus();
    }

    // A session bus of the test's own: the tray's menu is found there, and
    // nothing else of the machine answers the program.
    void start_bus() {
        const fs::path socket = home_.path() / "bus";
        bus_address_ = "unix:path=" + socket.string();
        bus_ = Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
                              environment_with({}), home_.path() / "dbus.out");
        if (!bus_.started()) GTEST_SKIP() << "dbus-daemon is not installed (the tray's menu is read over D-Bus)";
        ASSERT_TRUE(pump_until([&] { return fs::exists(socket) || !bus_.running(); }, kStepLimit) &&
                    bus_.running())
            << "the test's D-Bus daemon did not start: " << read_text(home_.path() / "dbus.out");
    }

    fs::path dir(const char* name) const { return home_.path() / name; }
    fs::path log_file() const { return dir("state") / kAppFolder / "voxlane.log"; }
    std::string log() const { return read_text(log_file()); }

    // What a user who finished onboarding and chose their own model file has.
    void write_settings() {
        for (const char* name : {"config", "data", "state", "run"}) fs::create_directories(dir(name));
        ::chmod(dir("run").c_str(), 0700);
        voxlane_core::config::Config config;
        config.ui.onboarding_done = true;
        config.ui.language = voxlane_core::config::ui::UiLanguage::En;
        config.dictation.model_path = model_;
        config.dictation.language = voxlane_core::config::Language::En;
        config.dictation.paste_last_hotkey = "Ctrl+Alt+V";
        ASSERT_EQ(config.dictation.hotkey, "Ctrl+Alt+Space");
        ASSERT_EQ(config.dictation.hold_ms, 300u);
        const auto text = config.to_pretty_text();
        ASSERT_TRUE(text.has_value());
        fs::create_directories(dir("config") / kAppFolder);
        std::ofstream(dir("config") / kAppFolder / "settings.json") << *text;
        // The voice-activity model beside the speech models, as a download leaves it.
        fs::create_directories(dir("data") / kAppFolder / "models");
        fs::copy_file(vad_, dir("data") / kAppFolder / "models" / "ggml-silero-v6.2.0.bin");
    }

    std::vector<std::string> program_env() const { return program_environment(home_.path(), bus_address_); }

    // Starts the program and waits until its shortcut is bound and its model loaded.
    void start_program() {
        program_ = Process::start({VOXLANE_PROGRAM}, program_env(), dir("program.out"));
        ASSERT_TRUE(program_.started()) << "cannot start " << VOXLANE_PROGRAM;
        ASSERT_TRUE(log_shows("start: voxlane ", 1, kStartLimit));
        ASSERT_TRUE(log_shows("hotkey: Hotkey registered", 1, kStartLimit));
        ASSERT_TRUE(log_shows("model: loaded on ", 1, kStartLimit));
    }

    // A window of the test with a text field: the paste's destination,
    // beside the program's window.
    void show_target() {
        target_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(target_, "Dictation target");
        gtk_window_set_default_size(target_, 420, 80);
        gtk_window_move(target_, 760, 40);
        entry_ = GTK_ENTRY(gtk_entry_new());
        gtk_container_add(GTK_CONTAINER(target_), GTK_WIDGET(entry_));
        gtk_widget_show_all(GTK_WIDGET(target_));
        ASSERT_TRUE(pump_until(
            [&] {
                GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(target_));
                return w != nullptr && gdk_window_is_viewable(w);
            },
            kStepLimit))
            << "the target window was never mapped";
    }

    // No window manager runs on Xvfb: the focus is set here, as a click would.
    void focus_target() {
        XSetInputFocus(xdisplay(), GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(target_))), RevertToParent,
                       CurrentTime);
        gtk_widget_grab_focus(GTK_WIDGET(entry_));
        ASSERT_TRUE(pump_until(
            [&] { return gtk_window_has_toplevel_focus(target_) && gtk_widget_has_focus(GTK_WIDGET(entry_)); },
            kStepLimit))
            << "the target window never got the focus";
    }

    // An xterm whose shell reads one line at its prompt into a file.
    void start_terminal() {
        const std::string script = "printf 'Say something: '; : > ready; read line; printf %s \"$line\" > line";
        terminal_ = Process::start({"xterm", "-title", "Dictation terminal", "-geometry", "60x6+760+180", "-e", "sh",
                                    "-c", "cd '" + home_.path().string() + "' && " + script},
                                   environment_with({}), dir("xterm.out"));
        ASSERT_TRUE(terminal_.started()) << "xterm is not installed (scripts/setup installs it)";
        Window window = 0;
        ASSERT_TRUE(pump_until(
            [&] {
                window = shown_window_titled("Dictation terminal");
                return (window != 0 && fs::exists(dir("ready"))) || !terminal_.running();
            },
            kStepLimit) &&
                    terminal_.running())
            << "xterm never showed its prompt: " << read_text(dir("xterm.out"));
        XSetInputFocus(xdisplay(), window, RevertToParent, CurrentTime);
        name_active(window);
        active_named_ = true;
    }

    // Holds the shortcut down in the focused window while the speech plays
    // into the microphone, then lets go; `take` counts the dictations.
    void dictate_held(std::size_t take, const char* shot) {
        key(XK_Control_L, true);
        key(XK_Alt_L, true);
        key(XK_space, true);
        keys_down_ = true;
        ASSERT_TRUE(log_shows("dictation: Recording { mode: Hold }", take));
        ASSERT_TRUE(log_shows("audio: recording from ", take));
        auto player = Process::start({"paplay", "--device=voxlane_sink", speech_.string()}, environment_with({}),
                                     dir("paplay.out"));
        ASSERT_TRUE(player.started()) << "paplay is not installed";
        if (shot != nullptr) {
            pump_until([] { return false; }, 1500ms);  // well into the speech
            EXPECT_TRUE(save_screen(fs::path(VOXLANE_SCREENSHOT_DIR) / shot));
        }
        const auto played = player.wait(kStepLimit);
        ASSERT_TRUE(played.has_value()) << "paplay did not end";
        ASSERT_EQ(*played, 0) << read_text(dir("paplay.out"));
        // Held down, the recording goes on through the speech and its pauses.
        EXPECT_EQ(count_of(log(), "dictation: Finalizing"), take - 1);
        key(XK_space, false);
        key(XK_Alt_L, false);
        key(XK_Control_L, false);
        keys_down_ = false;

        // The take is cut, transcribed, pasted and comes to an end.
        ASSERT_TRUE(log_shows("dictation: Finalizing", take));
        ASSERT_TRUE(log_shows("dictation: Idle", take + pasted_again_, kStartLimit));
        const std::string after = log();
        EXPECT_TRUE(lines_with(after, "dictation: error").empty()) << after;
        EXPECT_EQ(count_of(after, "dictation: Arming"), take);
        EXPECT_EQ(count_of(after, "recording: "), 0u) << "the recording had trouble:\n" << after;
        EXPECT_EQ(count_of(after, "dictation: Pasting"), take + pasted_again_) << after;
        EXPECT_EQ(count_of(after, "latency: "), take) << after;
    }

    // Presses the paste-last shortcut as a person does, the keys down for a
    // moment, into the focused window; the program pastes the last text.
    void paste_last_by_shortcut() {
        const std::size_t idle = count_of(log(), "dictation: Idle");
        key(XK_Control_L, true);
        key(XK_Alt_L, true);
        key(XK_v, true);
        keys_down_ = true;
        pump_until([] { return false; }, 400ms);
        key(XK_v, false);
        key(XK_Alt_L, false);
        key(XK_Control_L, false);
        keys_down_ = false;
        ++pasted_again_;
        const std::size_t takes_and_pastes = count_of(log(), "dictation: Arming") + pasted_again_;
        ASSERT_TRUE(log_shows("dictation: Pasting", takes_and_pastes));
        ASSERT_TRUE(log_shows("dictation: Idle", idle + 1));
    }

    void TearDown() override {
        if (active_named_) name_active(0);
        // Keys held down would stay down for every later test on the display.
        if (keys_down_) {
            key(XK_v, false);
            key(XK_space, false);
            key(XK_Alt_L, false);
            key(XK_Control_L, false);
        }
        if (target_ != nullptr) gtk_widget_destroy(GTK_WIDGET(target_));
        // The program's log stays beside the screenshots, for a look afterwards.
        if (!home_.path().empty()) {
            std::ofstream(fs::path(VOXLANE_SCREENSHOT_DIR) / (artifacts_ + ".log")) << log();
            std::ofstream(fs::path(VOXLANE_SCREENSHOT_DIR) / (artifacts_ + ".out")) << read_text(dir("program.out"));
        }
        if (HasFailure() && !home_.path().empty()) {
            std::cout << "--- program output\n" << read_text(dir("program.out")) << "--- log\n" << log();
        }
    }

    // Waits until the log holds `count` lines containing `part`.
    ::testing::AssertionResult log_shows(const std::string& part, std::size_t count = 1,
                                         std::chrono::milliseconds limit = kStepLimit) {
        const bool seen = pump_until([&] { return count_of(log(), part) >= count || !program_.running(); }, limit) &&
                          count_of(log(), part) >= count;
        if (seen) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the log never showed \"" << part << "\""
                                             << (program_.running() ? "" : " (the program has ended)");
    }

    TemporaryHome home_{"voxlane-e2e"};
    fs::path model_, vad_, speech_;
    std::string bus_address_;
    Process bus_, program_, terminal_;
    GtkWindow* target_ = nullptr;
    GtkEntry* entry_ = nullptr;
    bool keys_down_ = false;
    bool active_named_ = false;
    std::size_t pasted_again_ = 0;
    // The names of the log and output left in the build folder.
    std::string artifacts_ = "voxlane-e2e";
};

}  // namespace voxlane::e2e
