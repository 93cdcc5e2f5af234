// The built program on GNOME's compositor (the headless mutter of
// scripts/test: no virtual keyboard, so the paste goes through the
// RemoteDesktop portal) with portals of the test's own whose dialogs nobody
// answers: the consent to type, and the binding of the global shortcuts.
// While both wait, the program still answers a second launch and its tray
// menu, and SIGTERM ends it.
#include "../tray_menu.hpp"
#include "program_on_wayland.hpp"
#include "remote_desktop_portal.hpp"
#include "shortcuts_portal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using namespace voxlane::e2e;

// Far below the minutes the program gives the user to consent: an answer
// within it did not wait for the consent.
constexpr auto kAnswerLimit = 10s;

class UnansweredConsent : public ProgramOnWayland {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(set_up("VOXLANE_TEST_MUTTER_DISPLAY", "Typed by nobody."));
        if (IsSkipped()) return;
        service_ = connect();
        ASSERT_NE(service_, nullptr);
        portal_ = std::make_unique<desktop::testing::FakeRemoteDesktopPortal>(service_);
        portal_->never_answer();
        shortcuts_portal_ = std::make_unique<desktop::testing::FakePortal>(service_, true);
        shortcuts_portal_->never_answer();
        ASSERT_TRUE(own_name(service_, "org.freedesktop.portal.Desktop"));
    }

    void TearDown() override {
        program_ = Process();
        portal_.reset();
        shortcuts_portal_.reset();
        if (service_ != nullptr) g_object_unref(service_);
        ProgramOnWayland::TearDown();
    }

    // One launch of the program's command line, which hands over to the
    // running program: its exit code, none when it got no answer in time.
    std::optional<int> launch(const char* argument, const char* output) {
        auto launched = Process::start({VOXLANE_PROGRAM, argument}, program_env(), dir(output));
        return launched.wait(kAnswerLimit);
    }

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
    ASSERT_NO_FATAL_FAILURE(speak());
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
