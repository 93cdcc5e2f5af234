// The built program on a Wayland session end to end: a headless sway (from
// scripts/test) with a GTK text field of the test on it, speech on the
// virtual microphone, a model that says one sentence through the real engine.
// `voxlane --start` starts the program and a dictation, `voxlane --stop`
// hands over to it and ends the take; the sentence reaches the field and
// the user's clipboard comes back.
#include "../process.hpp"
#include "status_notifier_watcher.hpp"

#include <voxlane_base/testing/environment.hpp>
#include <voxlane_base/testing/test_data.hpp>
#include <voxlane_core/config.hpp>
#include <voxlane_stt_testing/speaking_model.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace voxlane::e2e;
using voxlane_base::testing::environment_with;

constexpr const char* kSaid = "Hello from the test.";
// Generous: the suite runs on two busy cores beside other tests.
constexpr auto kStartLimit = 120s;
constexpr auto kStepLimit = 60s;

class WaylandTrigger : public ::testing::Test {
protected:
    void SetUp() override {
        const char* socket = std::getenv("VOXLANE_TEST_WAYLAND_DISPLAY");
        if (socket == nullptr || *socket == '\0') GTEST_SKIP() << "no Wayland compositor (scripts/test starts a headless sway)";
        const char* pulse = std::getenv("PULSE_SERVER");
        if (pulse == nullptr || *pulse == '\0') GTEST_SKIP() << "PULSE_SERVER is not set (scripts/test starts PulseAudio)";
        socket_ = socket;
        setenv("WAYLAND_DISPLAY", socket, 1);
        setenv("GDK_BACKEND", "wayland", 1);
        unsetenv("DISPLAY");
        setenv("NO_AT_BRIDGE", "1", 1);
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", fs::path(socket_).parent_path().c_str(), 1);
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "cannot open the Wayland display " << socket;
        char pattern[] = "/tmp/voxlane-wayland-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        const fs::path vocabulary = voxlane_base::testing::data_dir() / "for-tests-ggml-tiny.en.bin";
        const fs::path vad = voxlane_base::testing::data_dir() / "for-tests-silero-v6.2.0-ggml.bin";
        if (!fs::is_regular_file(vocabulary) || !fs::is_regular_file(vad)) {
            GTEST_SKIP() << "the test models are missing in " << voxlane_base::testing::data_dir();
        }
        auto speech = voxlane_base::testing::speech_wav("en", kSpeech);
        if (!speech) GTEST_SKIP() << speech.error();
        speech_ = *speech;
        for (const char* name : {"config", "data", "state", "run"}) fs::create_directories(dir(name));
        ::chmod(dir("run").c_str(), 0700);
        auto written = voxlane_stt::testing::write_speaking_model(vocabulary, std::string(" ") + kSaid, dir("said.bin"));
        ASSERT_TRUE(written) << written.error();
        write_settings(vad);
        start_bus();
    }

    void TearDown() override {
        if (window_ != nullptr) gtk_widget_destroy(window_);
        if (HasFailure() && !home_.empty()) {
            std::cout << "--- program output\n" << read_text(dir("program.out")) << "--- log\n" << log();
        }
        program_ = Process();
        panel_.reset();
        bus_ = Process();
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

    fs::path dir(const char* name) const { return home_ / name; }
    std::string log() const { return read_text(dir("state") / kAppFolder / "voxlane.log"); }

    void write_settings(const fs::path& vad) {
        voxlane_core::config::Config config;
        config.ui.onboarding_done = true;
        config.ui.language = voxlane_core::config::ui::UiLanguage::En;
        config.dictation.model_path = dir("said.bin");
        config.dictation.language = voxlane_core::config::Language::En;
        // Only the trigger ends the take, not a pause in the speech.
        config.dictation.auto_stop = false;
        const auto text = config.to_pretty_text();
        ASSERT_TRUE(text.has_value());
        fs::create_directories(dir("config") / kAppFolder);
        std::ofstream(dir("config") / kAppFolder / "settings.json") << *text;
        fs::create_directories(dir("data") / kAppFolder / "models");
        fs::copy_file(vad, dir("data") / kAppFolder / "models" / "ggml-silero-v6.2.0.bin");
    }

    // A session bus of the test's own, without any portal: nothing of the
    // machine answers the program.
    void start_bus() {
        const fs::path socket = dir("bus");
        bus_address_ = "unix:path=" + socket.string();
        bus_ = Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
                              environment_with({}), dir("dbus.out"));
        if (!bus_.started()) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(pump_until([&] { return fs::exists(socket) || !bus_.running(); }, kStepLimit) && bus_.running());
        // A panel with tray icons: without one the window would show at
        // start, and the compositor would give it the field's focus.
        panel_ = std::make_unique<desktop::testing::StatusNotifierWatcher>(*this, true);
        ASSERT_TRUE(panel_->running()) << "the test's panel did not start";
    }

public:
    // The test's bus, for the panel.
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            bus_address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

protected:

    std::vector<std::string> program_env() const {
        return program_environment(home_, bus_address_,
                                   {{"XDG_SESSION_TYPE", "wayland"},
                                    {"WAYLAND_DISPLAY", socket_},
                                    {"DISPLAY", std::nullopt},
                                    {"GDK_BACKEND", "wayland"}});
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

    ::testing::AssertionResult log_shows(const std::string& part, std::chrono::milliseconds limit = kStepLimit) {
        if (pump_until([&] { return count_of(log(), part) > 0; }, limit)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the log never showed \"" << part << "\"";
    }

    fs::path home_;
    fs::path speech_;
    std::string socket_;
    std::string bus_address_;
    Process bus_, program_;
    std::unique_ptr<desktop::testing::StatusNotifierWatcher> panel_;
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
    auto player = Process::start({"paplay", "--device=voxlane_sink", speech_.string()}, environment_with({}),
                                 dir("paplay.out"));
    ASSERT_TRUE(player.started()) << "paplay is not installed";
    ASSERT_EQ(player.wait(kStepLimit), std::optional<int>(0)) << read_text(dir("paplay.out"));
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
