// The GlobalShortcuts portal client against a small portal of the test's own
// on a private bus: the desktops on Debian 12 (GNOME 43) have no such portal.

#include "desktop/linux/portal_global_shortcuts.hpp"
#include "main_loop.hpp"
#include "private_bus.hpp"
#include "shortcuts_portal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace desktop {
namespace {

class PortalShortcuts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.up()) << "no private D-Bus (dbus-daemon missing?)"; }

    void start_portal(bool has_shortcuts = true) {
        portal_ = std::make_unique<testing::FakePortal>(bus_.service(), has_shortcuts);
        ASSERT_TRUE(bus_.own_name("org.freedesktop.portal.Desktop"));
    }

    static PortalGlobalShortcuts::Options options() {
        return {[](const std::string& combination) { return "Voxlane: " + combination; }, std::chrono::seconds(20)};
    }

    testing::PrivateBus bus_;
    std::unique_ptr<testing::FakePortal> portal_;
};

TEST_F(PortalShortcuts, BindsWithThePreferredTriggerAndTurnsActivatedAndDeactivatedIntoPressAndRelease) {
    start_portal();
    auto shortcuts = PortalGlobalShortcuts::connect(options());
    ASSERT_TRUE(shortcuts) << shortcuts.error().message;
    std::vector<std::string> events;
    ASSERT_TRUE((*shortcuts)->register_shortcut("Ctrl+Alt+D", [&events](bool released) {
        events.push_back(released ? "release" : "press");
    }));
    const std::vector<testing::FakePortal::Bound> expected{{"Ctrl+Alt+D", "Voxlane: Ctrl+Alt+D", "CTRL+ALT+d"}};
    EXPECT_EQ(portal_->bound(), expected);
    EXPECT_EQ((*shortcuts)->trigger_description("Ctrl+Alt+D"), "Press CTRL+ALT+d");

    // Signals arrive in order: the one that is not ours is seen first.
    portal_->emit("Activated", "Not+Ours");
    portal_->emit("Activated", "Ctrl+Alt+D");
    portal_->emit("Deactivated", "Ctrl+Alt+D");
    ASSERT_TRUE(testing::run_loop_until([&] { return events.size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

TEST_F(PortalShortcuts, EachChangeBindsTheWholeSetAgain) {
    start_portal();
    auto shortcuts = PortalGlobalShortcuts::connect(options());
    ASSERT_TRUE(shortcuts) << shortcuts.error().message;
    ASSERT_TRUE((*shortcuts)->register_shortcut("Alt+Space", [](bool) {}));
    ASSERT_TRUE((*shortcuts)->register_shortcut("Super+Shift+V", [](bool) {}));
    const std::vector<testing::FakePortal::Bound> both{{"Alt+Space", "Voxlane: Alt+Space", "ALT+space"},
                                              {"Super+Shift+V", "Voxlane: Super+Shift+V", "SHIFT+LOGO+v"}};
    EXPECT_EQ(portal_->bound(), both);
    ASSERT_TRUE((*shortcuts)->unregister_shortcut("Alt+Space"));
    const std::vector<testing::FakePortal::Bound> one{{"Super+Shift+V", "Voxlane: Super+Shift+V", "SHIFT+LOGO+v"}};
    EXPECT_EQ(portal_->bound(), one);
    EXPECT_EQ((*shortcuts)->trigger_description("Alt+Space"), std::nullopt);
    EXPECT_EQ(portal_->binds(), 3);
}

TEST_F(PortalShortcuts, RefusalsLeaveTheBoundSetAsItWas) {
    start_portal();
    auto shortcuts = PortalGlobalShortcuts::connect(options());
    ASSERT_TRUE(shortcuts) << shortcuts.error().message;
    ASSERT_TRUE((*shortcuts)->register_shortcut("Alt+Space", [](bool) {}));

    struct Case {
        const char* combination;
        guint32 portal_answer;
        const char* error;
        int binds_after;
    };
    const Case cases[] = {
        {"Alt+Space", 0, "Alt+Space is already registered", 1},
        {"Alt+NoSuchKey", 0, "NoSuchKey", 1},
        {"Ctrl+F5", 1, "the user declined the shortcuts", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combination);
        portal_->answer_with(c.portal_answer);
        auto registered = (*shortcuts)->register_shortcut(c.combination, [](bool) {});
        ASSERT_FALSE(registered);
        EXPECT_NE(registered.error().message.find(c.error), std::string::npos) << registered.error().message;
        EXPECT_EQ(portal_->binds(), c.binds_after);
    }
    portal_->answer_with(0);
    // The declined one is not bound: registering it again binds it.
    EXPECT_TRUE((*shortcuts)->register_shortcut("Ctrl+F5", [](bool) {}));
}

TEST_F(PortalShortcuts, TheTriggerTheUserPicksInTheDesktopIsReported) {
    start_portal();
    auto shortcuts = PortalGlobalShortcuts::connect(options());
    ASSERT_TRUE(shortcuts) << shortcuts.error().message;
    ASSERT_TRUE((*shortcuts)->register_shortcut("Alt+Space", [](bool) {}));
    int changes = 0;
    (*shortcuts)->on_triggers_changed([&changes] { ++changes; });
    portal_->change_trigger("Alt+Space", "Meta+F9");
    ASSERT_TRUE(testing::run_loop_until([&] { return changes == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ((*shortcuts)->trigger_description("Alt+Space"), "Meta+F9");
}

TEST_F(PortalShortcuts, ADesktopWithoutTheShortcutPortalIsToldApart) {
    start_portal(false);
    auto shortcuts = PortalGlobalShortcuts::connect(options());
    ASSERT_FALSE(shortcuts);
    EXPECT_NE(shortcuts.error().message.find("no global shortcuts portal"), std::string::npos)
        << shortcuts.error().message;
}

TEST_F(PortalShortcuts, NoPortalAtAllIsToldApart) {
    auto shortcuts = PortalGlobalShortcuts::connect(options());
    ASSERT_FALSE(shortcuts);
    EXPECT_NE(shortcuts.error().message.find("no global shortcuts portal"), std::string::npos)
        << shortcuts.error().message;
}

// Plasma 5.27's portal answers success and binds nothing: that is no binding.
TEST_F(PortalShortcuts, AnAnswerWithoutTheShortcutHasNotBoundIt) {
    start_portal();
    auto shortcuts = PortalGlobalShortcuts::connect(options());
    ASSERT_TRUE(shortcuts) << shortcuts.error().message;
    portal_->bind_nothing();
    auto registered = (*shortcuts)->register_shortcut("Alt+Space", [](bool) {});
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().message.find("did not bind Alt+Space"), std::string::npos)
        << registered.error().message;
    EXPECT_EQ((*shortcuts)->trigger_description("Alt+Space"), std::nullopt);
    // Not counted as registered: unregistering it has nothing to undo.
    EXPECT_FALSE((*shortcuts)->unregister_shortcut("Alt+Space"));
}

// The bus starts the portal on the first call; its first start may take
// longer than any one answer is waited for.
TEST(PortalShortcutsStart, APortalTheBusIsStillStartingIsWaitedForAndBindsOnceUp) {
    const std::string dir = ::testing::TempDir() + "voxlane-portal-services";
    std::filesystem::create_directories(dir);
    // The started program never comes up by itself: the test's portal does.
    std::ofstream(dir + "/org.freedesktop.portal.Desktop.service")
        << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/sleep 30\n";
    testing::PrivateBus bus(dir.c_str());
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    auto shortcuts = PortalGlobalShortcuts::connect({[](const std::string& c) { return c; }, std::chrono::seconds(20)});
    ASSERT_TRUE(shortcuts) << shortcuts.error().message;
    EXPECT_FALSE((*shortcuts)->ready());
    int ready = 0;
    (*shortcuts)->on_ready([&ready] { ++ready; });
    auto early = (*shortcuts)->register_shortcut("Alt+Space", [](bool) {});
    ASSERT_FALSE(early);
    EXPECT_NE(early.error().message.find("still starting"), std::string::npos) << early.error().message;

    testing::run_loop_for(std::chrono::milliseconds(300));
    auto portal = std::make_unique<testing::FakePortal>(bus.service(), true);
    ASSERT_TRUE(bus.own_name("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(testing::run_loop_until([&] { return ready == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE((*shortcuts)->ready());
    ASSERT_TRUE((*shortcuts)->register_shortcut("Alt+Space", [](bool) {}));
    EXPECT_EQ(portal->bound(), (std::vector<testing::FakePortal::Bound>{{"Alt+Space", "Alt+Space", "ALT+space"}}));
    shortcuts->reset();
    portal.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace desktop
