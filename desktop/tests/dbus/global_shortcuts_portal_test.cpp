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

    static PortalGlobalShortcuts::Options options(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return {[](const std::string& combination) { return "Voxlane: " + combination; }, limit};
    }

    // A session with the test's portal, open once the portal answered.
    void open(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        start_portal();
        auto connected = PortalGlobalShortcuts::connect(options(limit));
        ASSERT_TRUE(connected) << connected.error().message;
        shortcuts_ = std::move(*connected);
        shortcuts_->on_answered([this](const tl::expected<void, Error>& answer) { answers_.push_back(answer); });
        ASSERT_TRUE(testing::run_loop_until([this] { return shortcuts_->ready(); }, std::chrono::seconds(20)));
    }

    // The desktop's answer to the changes made so far.
    tl::expected<void, Error> answer() {
        const bool settled = testing::run_loop_until([this] { return shortcuts_->settled(); }, std::chrono::seconds(20));
        if (!settled || answers_.empty()) return tl::unexpected(Error{"the portal did not answer"});
        return answers_.back();
    }

    testing::PrivateBus bus_;
    std::unique_ptr<testing::FakePortal> portal_;
    std::unique_ptr<PortalGlobalShortcuts> shortcuts_;
    std::vector<tl::expected<void, Error>> answers_;
};

TEST_F(PortalShortcuts, BindsWithThePreferredTriggerAndTurnsActivatedAndDeactivatedIntoPressAndRelease) {
    ASSERT_NO_FATAL_FAILURE(open());
    std::vector<std::string> events;
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Alt+D", [&events](bool released) {
        events.push_back(released ? "release" : "press");
    }));
    ASSERT_TRUE(answer()) << answer().error().message;
    const std::vector<testing::FakePortal::Bound> expected{{"Ctrl+Alt+D", "Voxlane: Ctrl+Alt+D", "CTRL+ALT+d"}};
    EXPECT_EQ(portal_->bound(), expected);
    EXPECT_EQ(shortcuts_->trigger_description("Ctrl+Alt+D"), "Press CTRL+ALT+d");

    // Signals arrive in order: the one that is not ours is seen first.
    portal_->emit("Activated", "Not+Ours");
    portal_->emit("Activated", "Ctrl+Alt+D");
    portal_->emit("Deactivated", "Ctrl+Alt+D");
    ASSERT_TRUE(testing::run_loop_until([&] { return events.size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));
}

TEST_F(PortalShortcuts, EachChangeBindsTheWholeSetAgain) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(shortcuts_->register_shortcut("Alt+Space", [](bool) {}));
    ASSERT_TRUE(answer());
    ASSERT_TRUE(shortcuts_->register_shortcut("Super+Shift+V", [](bool) {}));
    ASSERT_TRUE(answer());
    const std::vector<testing::FakePortal::Bound> both{{"Alt+Space", "Voxlane: Alt+Space", "ALT+space"},
                                              {"Super+Shift+V", "Voxlane: Super+Shift+V", "SHIFT+LOGO+v"}};
    EXPECT_EQ(portal_->bound(), both);
    ASSERT_TRUE(shortcuts_->unregister_shortcut("Alt+Space"));
    ASSERT_TRUE(answer());
    const std::vector<testing::FakePortal::Bound> one{{"Super+Shift+V", "Voxlane: Super+Shift+V", "SHIFT+LOGO+v"}};
    EXPECT_EQ(portal_->bound(), one);
    EXPECT_EQ(shortcuts_->trigger_description("Alt+Space"), std::nullopt);
    EXPECT_EQ(portal_->binds(), 3);
}

TEST_F(PortalShortcuts, RefusalsLeaveTheBoundSetAsItWas) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(shortcuts_->register_shortcut("Alt+Space", [](bool) {}));
    ASSERT_TRUE(answer());

    struct Case {
        const char* combination;
        guint32 portal_answer;
        bool at_once;  // refused here, without asking the desktop
        const char* error;
        int binds_after;
    };
    const Case cases[] = {
        {"Alt+Space", 0, true, "Alt+Space is already registered", 1},
        {"Alt+NoSuchKey", 0, true, "NoSuchKey", 1},
        {"Ctrl+F5", 1, false, "the user declined the shortcuts", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combination);
        portal_->answer_with(c.portal_answer);
        auto registered = shortcuts_->register_shortcut(c.combination, [](bool) {});
        ASSERT_EQ(registered.has_value(), !c.at_once);
        if (!c.at_once) registered = answer();
        ASSERT_FALSE(registered);
        EXPECT_NE(registered.error().message.find(c.error), std::string::npos) << registered.error().message;
        EXPECT_EQ(portal_->binds(), c.binds_after);
        EXPECT_EQ(portal_->bound(), (std::vector<testing::FakePortal::Bound>{{"Alt+Space", "Voxlane: Alt+Space", "ALT+space"}}));
    }
    portal_->answer_with(0);
    // The declined one is not bound: registering it again binds it.
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+F5", [](bool) {}));
    EXPECT_TRUE(answer());
    EXPECT_EQ(shortcuts_->trigger_description("Ctrl+F5"), "Press CTRL+F5");
}

TEST_F(PortalShortcuts, TheTriggerTheUserPicksInTheDesktopIsReported) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(shortcuts_->register_shortcut("Alt+Space", [](bool) {}));
    ASSERT_TRUE(answer());
    int changes = 0;
    shortcuts_->on_triggers_changed([&changes] { ++changes; });
    portal_->change_trigger("Alt+Space", "Meta+F9");
    ASSERT_TRUE(testing::run_loop_until([&] { return changes == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(shortcuts_->trigger_description("Alt+Space"), "Meta+F9");
}

// The desktop may ask the user, who may take minutes or never answer: the
// program's main loop runs on meanwhile, and changes made then are bound
// together once the answer (or its time limit) came.
TEST_F(PortalShortcuts, TheMainLoopRunsWhileABindingIsUnanswered) {
    ASSERT_NO_FATAL_FAILURE(open(std::chrono::seconds(2)));
    portal_->never_answer();
    ASSERT_TRUE(shortcuts_->register_shortcut("Alt+Space", [](bool) {}));
    bool ticked = false;
    g_timeout_add(10, [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }, &ticked);
    ASSERT_TRUE(testing::run_loop_until([&] { return ticked; }, std::chrono::seconds(1)));
    EXPECT_FALSE(shortcuts_->settled());
    EXPECT_TRUE(answers_.empty());

    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+F5", [](bool) {}));
    EXPECT_LE(portal_->binds(), 1) << "a second request went out before the first was answered";
    ASSERT_TRUE(testing::run_loop_until([&] { return !answers_.empty(); }, std::chrono::seconds(20)));
    ASSERT_FALSE(answers_[0]);
    EXPECT_NE(answers_[0].error().message.find("did not answer BindShortcuts in time"), std::string::npos)
        << answers_[0].error().message;
    // The unanswered one is dropped; the one made meanwhile is asked for next.
    EXPECT_EQ(shortcuts_->trigger_description("Alt+Space"), std::nullopt);
    EXPECT_FALSE(shortcuts_->unregister_shortcut("Alt+Space"));
    ASSERT_TRUE(testing::run_loop_until([&] { return portal_->binds() == 2; }, std::chrono::seconds(20)));
    EXPECT_FALSE(shortcuts_->settled());
    // Dropped with a request still out: its answer has nobody to reach.
    shortcuts_.reset();
    testing::run_loop_for(std::chrono::milliseconds(100));
}

// Found out on the main loop, as the bus and the portal answer: the
// desktop has no shortcuts to offer, and registrations say why.
TEST_F(PortalShortcuts, ADesktopWithoutTheShortcutPortalIsToldApart) {
    struct Case {
        const char* what;
        bool portal;
    };
    // In this order: the portal keeps its name to the end.
    const Case cases[] = {{"no portal at all", false}, {"a portal without global shortcuts", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.portal) start_portal(false);
        auto shortcuts = PortalGlobalShortcuts::connect(options());
        ASSERT_TRUE(shortcuts) << shortcuts.error().message;
        EXPECT_EQ((*shortcuts)->origin(), GlobalShortcuts::Origin::Portal);
        int ready = 0;
        (*shortcuts)->on_ready([&ready] { ++ready; });
        ASSERT_TRUE(testing::run_loop_until([&] { return ready == 1; }, std::chrono::seconds(20)));
        EXPECT_FALSE((*shortcuts)->ready());
        EXPECT_EQ((*shortcuts)->origin(), GlobalShortcuts::Origin::None);
        auto registered = (*shortcuts)->register_shortcut("Alt+Space", [](bool) {});
        ASSERT_FALSE(registered);
        EXPECT_NE(registered.error().message.find("no global shortcuts portal"), std::string::npos)
            << registered.error().message;
        shortcuts->reset();
    }
}

// Even what the portal reads out without asking anybody may take its time:
// nothing waits for it, and the session opens once it answered.
TEST_F(PortalShortcuts, AVersionReadThatTakesItsTimeHoldsNothingUp) {
    start_portal();
    portal_->hold_version_reads();
    auto connected = PortalGlobalShortcuts::connect(options());
    ASSERT_TRUE(connected) << connected.error().message;
    shortcuts_ = std::move(*connected);
    int ready = 0;
    shortcuts_->on_ready([&ready] { ++ready; });
    ASSERT_TRUE(testing::run_loop_until([this] { return portal_->version_reads_held() > 0; }, std::chrono::seconds(20)));
    EXPECT_FALSE(shortcuts_->ready());
    auto early = shortcuts_->register_shortcut("Alt+Space", [](bool) {});
    ASSERT_FALSE(early);
    EXPECT_NE(early.error().message.find("still starting"), std::string::npos) << early.error().message;

    portal_->answer_first_version_read();
    ASSERT_TRUE(testing::run_loop_until([&] { return ready == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(shortcuts_->ready());
    EXPECT_EQ(shortcuts_->origin(), GlobalShortcuts::Origin::Portal);
    ASSERT_TRUE(shortcuts_->register_shortcut("Alt+Space", [](bool) {}));
    ASSERT_TRUE(testing::run_loop_until([this] { return shortcuts_->settled(); }, std::chrono::seconds(20)));
    EXPECT_EQ(portal_->bound(), (std::vector<testing::FakePortal::Bound>{{"Alt+Space", "Voxlane: Alt+Space", "ALT+space"}}));
}

// Plasma 5.27's portal answers success and binds nothing: that is no binding.
TEST_F(PortalShortcuts, AnAnswerWithoutTheShortcutHasNotBoundIt) {
    ASSERT_NO_FATAL_FAILURE(open());
    portal_->bind_nothing();
    ASSERT_TRUE(shortcuts_->register_shortcut("Alt+Space", [](bool) {}));
    auto registered = answer();
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().message.find("did not bind Alt+Space"), std::string::npos)
        << registered.error().message;
    EXPECT_EQ(shortcuts_->trigger_description("Alt+Space"), std::nullopt);
    // Not counted as registered: unregistering it has nothing to undo.
    EXPECT_FALSE(shortcuts_->unregister_shortcut("Alt+Space"));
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
    ASSERT_TRUE(testing::run_loop_until([&] { return (*shortcuts)->settled(); }, std::chrono::seconds(20)));
    EXPECT_EQ(portal->bound(), (std::vector<testing::FakePortal::Bound>{{"Alt+Space", "Alt+Space", "ALT+space"}}));
    shortcuts->reset();
    portal.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace desktop
