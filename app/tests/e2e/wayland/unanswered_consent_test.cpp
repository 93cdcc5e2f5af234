// The built program on GNOME's compositor (the headless mutter of
// scripts/test: no virtual keyboard, so the paste goes through the
// RemoteDesktop portal) with portals of the test's own whose dialogs nobody
// answers: the consent to type, and the binding of the global shortcuts.
// While both wait, the program still answers a second launch and its tray
// menu, and SIGTERM ends it.
#include "../process.hpp"
#include "../tray_menu.hpp"
#include "remote_desktop_portal.hpp"
#include "shortcuts_portal.hpp"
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

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace voxlane::e2e;
using voxlane_base::testing::environment_with;

// Generous: the suite runs on busy cores beside other tests.
constexpr auto kStartLimit = 120s;
constexpr auto kStepLimit = 60s;
// Far below the minutes the program gives the user to consent: an answer
// within it did not wait for the consent.
constexpr auto kAnswerLimit = 10s;

class UnansweredConsent : public ::testing::Test {
protected:
    void SetUp() override {
        const char* socket = std::getenv("VOXLANE_TEST_MUTTER_DISPLAY");
        if (socket == nullptr || *socket == '\0') GTEST_SKIP() << "no mutter (scripts/test starts a headless one)";
        const char* pulse = std::getenv("PULSE_SERVER");
        if (pulse == nullptr || *pulse == '\0') GTEST_SKIP() << "PULSE_SERVER is not set (scripts/test starts PulseAudio)";
        socket_ = socket;
        char pattern[] = "/tmp/voxlane-consent-e2e-XXXXXX";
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
        auto written = voxlane_stt::testing::write_speaking_model(vocabulary, " Typed by nobody.", dir("said.bin"));
        ASSERT_TRUE(written) << written.error();
        write_settings(vad);
        ASSERT_NO_FATAL_FAILURE(start_bus());
    }

    void TearDown() override {
        if (HasFailure() && !home_.empty()) {
            std::cout << "--- program output\n" << read_text(dir("program.out")) << "--- log\n" << log();
        }
        program_ = Process();
        portal_.reset();
        shortcuts_portal_.reset();
        if (service_ != nullptr) g_object_unref(service_);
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
        config.dictation.auto_stop = false;
        const auto text = config.to_pretty_text();
        ASSERT_TRUE(text.has_value());
        fs::create_directories(dir("config") / kAppFolder);
        std::ofstream(dir("config") / kAppFolder / "settings.json") << *text;
        fs::create_directories(dir("data") / kAppFolder / "models");
        fs::copy_file(vad, dir("data") / kAppFolder / "models" / "ggml-silero-v6.2.0.bin");
    }

    // A session bus of the test's own with a panel and the silent portals.
    void start_bus() {
        const fs::path socket = dir("bus");
        bus_address_ = "unix:path=" + socket.string();
        bus_ = Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
                              environment_with({}), dir("dbus.out"));
        if (!bus_.started()) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(pump_until([&] { return fs::exists(socket) || !bus_.running(); }, kStepLimit) && bus_.running());
        panel_ = std::make_unique<desktop::testing::StatusNotifierWatcher>(*this, true);
        ASSERT_TRUE(panel_->running()) << "the test's panel did not start";
        service_ = connect();
        ASSERT_NE(service_, nullptr);
        portal_ = std::make_unique<desktop::testing::FakeRemoteDesktopPortal>(service_);
        portal_->never_answer();
        shortcuts_portal_ = std::make_unique<desktop::testing::FakePortal>(service_, true);
        shortcuts_portal_->never_answer();
        GVariant* owned = g_dbus_connection_call_sync(
            service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr);
        ASSERT_NE(owned, nullptr);
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        ASSERT_EQ(reply, 1u) << "the portal's name is taken";
    }

public:
    // The test's bus, for the panel and the portal.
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

    ::testing::AssertionResult log_shows(const std::string& part, std::chrono::milliseconds limit = kStepLimit) {
        if (pump_until([&] { return count_of(log(), part) > 0; }, limit)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the log never showed \"" << part << "\"";
    }

    // One launch of the program's command line, which hands over to the
    // running program: its exit code, none when it got no answer in time.
    std::optional<int> launch(const char* argument, const char* output) {
        auto launched = Process::start({VOXLANE_PROGRAM, argument}, program_env(), dir(output));
        return launched.wait(kAnswerLimit);
    }

    fs::path home_;
    fs::path speech_;
    std::string socket_;
    std::string bus_address_;
    Process bus_, program_;
    std::unique_ptr<desktop::testing::StatusNotifierWatcher> panel_;
    GDBusConnection* service_ = nullptr;
    std::unique_ptr<desktop::testing::FakeRemoteDesktopPortal> portal_;
    std::unique_ptr<desktop::testing::FakePortal> shortcuts_portal_;
};

TEST_F(UnansweredConsent, TheProgramAnswersItsLaunchesAndTrayAndEndsOnSigterm) {
    program_ = Process::start({VOXLANE_PROGRAM, "--start"}, program_env(), dir("program.out"));
    ASSERT_TRUE(program_.started());
    ASSERT_TRUE(log_shows("session: wayland", kStartLimit));
    // The desktop asks the user about the dictation's shortcut, who never answers.
    ASSERT_TRUE(pump_until([this] { return shortcuts_portal_->binds() > 0; }, kStartLimit))
        << "the program never asked for its shortcut";
    ASSERT_TRUE(log_shows("dictation: Recording { mode: Toggle }", kStartLimit));
    ASSERT_TRUE(log_shows("audio: recording from "));
    auto player = Process::start({"paplay", "--device=voxlane_sink", speech_.string()}, environment_with({}),
                                 dir("paplay.out"));
    ASSERT_TRUE(player.started()) << "paplay is not installed";
    ASSERT_EQ(player.wait(kStepLimit), std::optional<int>(0)) << read_text(dir("paplay.out"));
    ASSERT_TRUE(log_shows("model: loaded on ", kStartLimit));
    ASSERT_EQ(launch("--stop", "stop.out"), std::optional<int>(0)) << read_text(dir("stop.out"));

    // The take is pasted through the portal, whose consent dialog stays open.
    ASSERT_TRUE(pump_until([this] { return portal_->consents_asked() > 0; }, kStartLimit))
        << "the paste never asked the portal for consent";

    // A second launch gets its answer meanwhile.
    EXPECT_EQ(launch("--toggle", "toggle.out"), std::optional<int>(0)) << read_text(dir("toggle.out"));
    EXPECT_TRUE(log_shows("shell: --toggle", kAnswerLimit));

    // So does the tray's menu, as a panel asks for it (each call waits at
    // most a few seconds for the answer).
    auto menu = TrayMenu::connect(bus_address_);
    ASSERT_TRUE(menu.has_value()) << menu.error();
    auto owner = menu->connection_of(program_.pid());
    ASSERT_TRUE(owner.has_value()) << owner.error();
    auto path = menu->menu_path(*owner);
    ASSERT_TRUE(path.has_value()) << path.error();
    auto quit = menu->item_id(*owner, *path, "Quit voxlane");
    EXPECT_TRUE(quit.has_value()) << quit.error();
    EXPECT_EQ(portal_->consents_asked(), 1) << "the consent was asked again";

    // And SIGTERM ends it with both dialogs still open.
    ASSERT_EQ(::kill(program_.pid(), SIGTERM), 0);
    EXPECT_TRUE(program_.wait(kAnswerLimit).has_value()) << "SIGTERM did not end the program";
}

}  // namespace
