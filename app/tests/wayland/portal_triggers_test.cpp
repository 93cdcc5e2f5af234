// The shortcuts' status through the desktop's GlobalShortcuts portal (a small
// portal of the test's own on a private bus): the source and the triggers
// the desktop reports for the bound combinations.
#include "ipc/shortcut_status.hpp"
#include "main_loop.hpp"
#include "private_bus.hpp"
#include "shortcuts_portal.hpp"

#include <desktop/linux/portal_global_shortcuts.hpp>

#include <gtest/gtest.h>

namespace voxlane::ipc {
namespace {

using nlohmann::json;

TEST(PortalTriggers, TheStatusNamesThePortalAndTheTriggersItReports) {
    desktop::testing::PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    desktop::testing::FakePortal portal(bus.service(), true);
    ASSERT_TRUE(bus.own_name("org.freedesktop.portal.Desktop"));
    auto shortcuts = desktop::PortalGlobalShortcuts::connect(
        {[](const std::string& combination) { return "voxlane: " + combination; }, std::chrono::seconds(20)});
    ASSERT_TRUE(shortcuts) << shortcuts.error().message;
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return (*shortcuts)->ready(); }, std::chrono::seconds(20)));
    ASSERT_TRUE((*shortcuts)->register_shortcut("Ctrl+Alt+Space", [](bool) {}));
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return (*shortcuts)->settled(); }, std::chrono::seconds(20)));

    struct Case {
        const char* name;
        shortcut::shortcuts::Bindings bound;
        const char* triggers;
    };
    const Case cases[] = {
        {"the dictation bound", {"Ctrl+Alt+Space", std::nullopt},
         R"({"dictation":"Press CTRL+ALT+space","pasteLast":null})"},
        // Wanted but refused or not yet bound: the desktop knows no trigger for it.
        {"paste-again not bound there", {"Ctrl+Alt+Space", "Ctrl+Alt+V"},
         R"({"dictation":"Press CTRL+ALT+space","pasteLast":null})"},
        {"nothing bound", {}, R"({"dictation":null,"pasteLast":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json out = json::parse(to_json(ShortcutStatus::of(false, {}, **shortcuts, c.bound)).dump());
        EXPECT_EQ(out["source"], "portal");
        EXPECT_EQ(out["triggers"], json::parse(c.triggers));
    }

    // The user picks another trigger in the desktop's settings.
    int changes = 0;
    (*shortcuts)->on_triggers_changed([&changes] { ++changes; });
    portal.change_trigger("Ctrl+Alt+Space", "Super+D");
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return changes == 1; }, std::chrono::seconds(20)));
    const json out = json::parse(to_json(ShortcutStatus::of(false, {}, **shortcuts, {"Ctrl+Alt+Space", std::nullopt})).dump());
    EXPECT_EQ(out["triggers"]["dictation"], "Super+D");
}

}  // namespace
}  // namespace voxlane::ipc
