// The built program on GNOME's compositor (the headless mutter of
// scripts/test) with desktop services that take its first questions and
// never answer them: the shortcut portal's version, the portal's colour
// scheme and the panel's tray host. The program starts all the same: it
// answers a second launch and its tray menu at once, and SIGTERM ends it.
#include "../tray_menu.hpp"
#include "program_on_wayland.hpp"
#include "shortcuts_portal.hpp"
#include "unanswered_object.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <signal.h>

namespace {

using namespace std::chrono_literals;
using namespace voxlane::e2e;

// Below the 5 s any one of those questions was once waited for on the main
// thread, and far above what an answer from a main loop that runs takes.
constexpr auto kQuickLimit = 3s;
constexpr auto kAnswerLimit = 10s;

constexpr const char* kSettingsXml = R"xml(<node><interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)xml";

class UnansweredDesktop : public ProgramOnWayland {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(set_up("VOXLANE_TEST_MUTTER_DISPLAY", "Typed by nobody."));
        if (IsSkipped()) return;
        service_ = connect();
        ASSERT_NE(service_, nullptr);
        shortcuts_portal_ = std::make_unique<desktop::testing::FakePortal>(service_, true);
        shortcuts_portal_->hold_version_reads();
        settings_ = std::make_unique<desktop::testing::UnansweredObject>(service_, "/org/freedesktop/portal/desktop",
                                                                         kSettingsXml);
        panel_->hold_reads();
        ASSERT_TRUE(own_name(service_, "org.freedesktop.portal.Desktop"));
    }

    void TearDown() override {
        program_ = Process();
        shortcuts_portal_.reset();
        settings_.reset();
        if (service_ != nullptr) g_object_unref(service_);
        ProgramOnWayland::TearDown();
    }

    std::optional<int> launch(const char* argument, const char* output, std::chrono::milliseconds limit) {
        auto launched = Process::start({VOXLANE_PROGRAM, argument}, program_env(), dir(output));
        return launched.wait(limit);
    }

    GDBusConnection* service_ = nullptr;
    std::unique_ptr<desktop::testing::FakePortal> shortcuts_portal_;
    std::unique_ptr<desktop::testing::UnansweredObject> settings_;
};

TEST_F(UnansweredDesktop, TheProgramStartsAnswersAndEndsWhileTheDesktopsServicesSayNothing) {
    program_ = Process::start({VOXLANE_PROGRAM}, program_env(), dir("program.out"));
    ASSERT_TRUE(program_.started());
    // The portal has the program's question and does not answer it.
    ASSERT_TRUE(pump_until([this] { return shortcuts_portal_->version_reads_held() > 0; }, kStartLimit))
        << "the program never asked the portal for its version";

    // A second launch gets its answer meanwhile.
    EXPECT_EQ(launch("--toggle", "toggle.out", kQuickLimit), std::optional<int>(0)) << read_text(dir("toggle.out"));
    EXPECT_TRUE(log_shows("shell: --toggle", kAnswerLimit));

    // The other services have theirs too, and answer none.
    EXPECT_TRUE(pump_until([this] { return settings_->held() > 0; }, kQuickLimit))
        << "the program never asked for the colour scheme";
    EXPECT_TRUE(pump_until([this] { return panel_->reads_held() > 0; }, kQuickLimit))
        << "the program never asked whether a panel shows the tray";

    // The tray's menu answers too, as a panel asks for it.
    auto menu = TrayMenu::connect(bus_address_);
    ASSERT_TRUE(menu.has_value()) << menu.error();
    auto owner = menu->connection_of(program_.pid());
    ASSERT_TRUE(owner.has_value()) << owner.error();
    auto path = menu->menu_path(*owner);
    ASSERT_TRUE(path.has_value()) << path.error();
    auto quit = menu->item_id(*owner, *path, "Quit voxlane");
    EXPECT_TRUE(quit.has_value()) << quit.error();

    // A panel that says nothing counts as none (and the window shows).
    EXPECT_TRUE(log_shows("tray: no panel shows tray icons", kAnswerLimit));
    // Its late answer is taken when it comes.
    while (panel_->reads_held() > 0) panel_->answer_first_read();
    EXPECT_TRUE(log_shows("tray: a panel shows the icon", kAnswerLimit));

    // A portal that never says its version offers no shortcuts: said once
    // its time is up, and the dictation's shortcut counts as not bound.
    EXPECT_TRUE(log_shows("no global shortcuts: the desktop offers no global shortcuts portal", kAnswerLimit));
    const std::string hotkey = voxlane_core::config::Config{}.dictation.hotkey;
    EXPECT_TRUE(log_shows("Hotkey not registered: " + hotkey + " was refused: no global shortcuts", kAnswerLimit));

    // SIGTERM ends it with the portal's questions still open.
    ASSERT_EQ(::kill(program_.pid(), SIGTERM), 0);
    EXPECT_TRUE(program_.wait(kAnswerLimit).has_value()) << "SIGTERM did not end the program";
}

}  // namespace
