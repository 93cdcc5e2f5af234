#pragma once

// The built program on a Wayland compositor of scripts/test, end to end: a
// home of its own whose model says one sentence through the real engine,
// speech for the virtual microphone, and a session bus of the test's own
// with a panel's tray on it.
#include "../process.hpp"
#include "status_notifier_watcher.hpp"

#include <voxlane_base/testing/environment.hpp>
#include <voxlane_base/testing/test_data.hpp>
#include <voxlane_core/config.hpp>
#include <voxlane_stt_testing/speaking_model.hpp>

#include <gtest/gtest.h>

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

namespace voxlane::e2e {

class ProgramOnWayland : public ::testing::Test {
public:
    // The test's bus, for the panel and the test's other services.
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            bus_address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    // Takes `name` on the test's bus for `service` (a portal of the test's).
    static ::testing::AssertionResult own_name(GDBusConnection* service, const char* name) {
        GVariant* owned = g_dbus_connection_call_sync(
            service, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned == nullptr) return ::testing::AssertionFailure() << "the bus did not answer for " << name;
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        if (reply != 1u) return ::testing::AssertionFailure() << name << " is taken";
        return ::testing::AssertionSuccess();
    }

protected:
    // Generous: the suite runs on busy cores beside other tests.
    static constexpr std::chrono::seconds kStartLimit{120};
    static constexpr std::chrono::seconds kStepLimit{60};

    // `display_variable`: where scripts/test hands over the compositor's
    // socket; `said`: what the model hears in any speech. Skips when a
    // service or the test models are missing (check IsSkipped()).
    void set_up(const char* display_variable, const std::string& said) {
        const char* socket = std::getenv(display_variable);
        if (socket == nullptr || *socket == '\0') GTEST_SKIP() << "no Wayland compositor (scripts/test starts it)";
        const char* pulse = std::getenv("PULSE_SERVER");
        if (pulse == nullptr || *pulse == '\0') GTEST_SKIP() << "PULSE_SERVER is not set (scripts/test starts PulseAudio)";
        socket_ = socket;
        const auto vocabulary = voxlane_base::testing::data_dir() / "for-tests-ggml-tiny.en.bin";
        const auto vad = voxlane_base::testing::data_dir() / "for-tests-silero-v6.2.0-ggml.bin";
        if (!std::filesystem::is_regular_file(vocabulary) || !std::filesystem::is_regular_file(vad)) {
            GTEST_SKIP() << "the test models are missing in " << voxlane_base::testing::data_dir();
        }
        auto speech = voxlane_base::testing::speech_wav("en", kSpeech);
        if (!speech) GTEST_SKIP() << speech.error();
        speech_ = *speech;
        char pattern[] = "/tmp/voxlane-wayland-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        for (const char* name : {"config", "data", "state", "run"}) std::filesystem::create_directories(dir(name));
        ::chmod(dir("run").c_str(), 0700);
        auto written = voxlane_stt::testing::write_speaking_model(vocabulary, " " + said, dir("said.bin"));
        ASSERT_TRUE(written) << written.error();
        ASSERT_NO_FATAL_FAILURE(write_settings(vad));
        ASSERT_NO_FATAL_FAILURE(start_bus());
    }

    void TearDown() override {
        if (HasFailure() && !home_.empty()) {
            std::cout << "--- program output\n" << read_text(dir("program.out")) << "--- log\n" << log();
        }
        program_ = Process();
        panel_.reset();
        bus_ = Process();
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

    std::filesystem::path dir(const char* name) const { return home_ / name; }
    std::string log() const { return read_text(dir("state") / kAppFolder / "voxlane.log"); }

    std::vector<std::string> program_env() const {
        return program_environment(home_, bus_address_,
                                   {{"XDG_SESSION_TYPE", "wayland"},
                                    {"WAYLAND_DISPLAY", socket_},
                                    {"DISPLAY", std::nullopt},
                                    {"GDK_BACKEND", "wayland"}});
    }

    ::testing::AssertionResult log_shows(const std::string& part, std::chrono::milliseconds limit = kStepLimit) {
        if (pump_until([&] { return count_of(log(), part) > 0; }, limit)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the log never showed \"" << part << "\"";
    }

    // Plays the speech into the virtual microphone, to its end.
    void speak() {
        auto player = Process::start({"paplay", "--device=voxlane_sink", speech_.string()},
                                     voxlane_base::testing::environment_with({}), dir("paplay.out"));
        ASSERT_TRUE(player.started()) << "paplay is not installed";
        ASSERT_EQ(player.wait(kStepLimit), std::optional<int>(0)) << read_text(dir("paplay.out"));
    }

    std::filesystem::path home_;
    std::string socket_;
    std::string bus_address_;
    Process bus_, program_;
    std::unique_ptr<desktop::testing::StatusNotifierWatcher> panel_;

private:
    void write_settings(const std::filesystem::path& vad) {
        voxlane_core::config::Config config;
        config.ui.onboarding_done = true;
        config.ui.language = voxlane_core::config::ui::UiLanguage::En;
        config.dictation.model_path = dir("said.bin");
        config.dictation.language = voxlane_core::config::Language::En;
        // Only the trigger ends the take, not a pause in the speech.
        config.dictation.auto_stop = false;
        const auto text = config.to_pretty_text();
        ASSERT_TRUE(text.has_value());
        std::filesystem::create_directories(dir("config") / kAppFolder);
        std::ofstream(dir("config") / kAppFolder / "settings.json") << *text;
        std::filesystem::create_directories(dir("data") / kAppFolder / "models");
        std::filesystem::copy_file(vad, dir("data") / kAppFolder / "models" / "ggml-silero-v6.2.0.bin");
    }

    // A session bus of the test's own, without any portal: nothing of the
    // machine answers the program.
    void start_bus() {
        const std::filesystem::path socket = dir("bus");
        bus_address_ = "unix:path=" + socket.string();
        bus_ = Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
                              voxlane_base::testing::environment_with({}), dir("dbus.out"));
        if (!bus_.started()) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(socket) || !bus_.running(); }, kStepLimit) &&
                    bus_.running());
        // A panel with tray icons: without one the window would show at
        // start, and the compositor could give it the keyboard focus.
        panel_ = std::make_unique<desktop::testing::StatusNotifierWatcher>(*this, true);
        ASSERT_TRUE(panel_->running()) << "the test's panel did not start";
    }

    std::filesystem::path speech_;
};

}  // namespace voxlane::e2e
