// The shortcuts' status through KDE's real shortcut service (kglobalaccel5 on
// a bus of the test's own, grabbing on the test display): the desktop holds
// the bindings, its keys are the triggers, and a combination it refused
// after the registration was taken is a failure "in use"; while the service
// restarts nothing is bound.
#include "ipc/shortcut_status.hpp"

#include "support/kglobalaccel_daemon.hpp"
#include "support/private_bus.hpp"
#include "x11/main_loop.hpp"

#include <desktop/linux/kglobalaccel_shortcuts.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <signal.h>

namespace voxlane::ipc {
namespace {

using nlohmann::json;

TEST(KdeShortcutStatus, TheStatusNamesTheDesktopItsKeysAndWhatItRefused) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY unset); run through scripts/test";
    gchar* found = g_find_program_in_path("kglobalaccel5");
    if (found == nullptr) GTEST_SKIP() << "kglobalaccel5 is not installed (Debian: libkf5globalaccel-bin)";
    g_free(found);
    desktop::testing::PrivateBus bus;
    if (!bus.problem().empty()) GTEST_SKIP() << "no private D-Bus daemon: " << bus.problem();
    bus.become_session_bus();
    desktop::testing::KGlobalAccelDaemon daemon(bus.address());
    ASSERT_EQ(daemon.problem(), "");
    GDBusConnection* other = bus.connect();
    ASSERT_NE(other, nullptr);
    // Generous: a Qt program starts slowly on busy cores.
    ASSERT_TRUE(desktop::testing::run_loop_until([other] { return desktop::testing::KGlobalAccelDaemon::up(other); },
                                                 std::chrono::seconds(30)));

    // Another program holds Ctrl+Alt+V.
    const gchar* id[] = {"org.example.other", "grab", "Other", "Grab", nullptr};
    GVariant* registered = g_dbus_connection_call_sync(other, "org.kde.kglobalaccel", "/kglobalaccel",
                                                       "org.kde.KGlobalAccel", "doRegister", g_variant_new("(^as)", id),
                                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(registered, nullptr);
    g_variant_unref(registered);
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&keys, "i", 0x04000000 | 0x08000000 | 'V');
    GVariant* taken = g_dbus_connection_call_sync(other, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
                                                  "setShortcut", g_variant_new("(^asaiu)", id, &keys, 6u),
                                                  G_VARIANT_TYPE("(ai)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(taken, nullptr);
    g_variant_unref(taken);

    auto made = desktop::KGlobalAccelShortcuts::connect({});
    ASSERT_TRUE(made) << made.error().message;
    auto& shortcuts = **made;
    ASSERT_TRUE(shortcuts.register_shortcut("Ctrl+Alt+Space", [](bool) {}));
    ASSERT_TRUE(shortcuts.register_shortcut("Ctrl+Alt+V", [](bool) {}));
    const shortcut::shortcuts::Bindings bound{"Ctrl+Alt+Space", "Ctrl+Alt+V"};
    const json before = json::parse(to_json(ShortcutStatus::of(false, {}, shortcuts, bound)).dump());
    EXPECT_EQ(before["triggers"], json::parse(R"({"dictation":null,"pasteLast":null})")) << "nothing confirmed yet";
    EXPECT_EQ(before["failures"], json::array());
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return shortcuts.settled(); }, std::chrono::seconds(20)));

    const json out = json::parse(to_json(ShortcutStatus::of(false, {}, shortcuts, bound)).dump());
    EXPECT_EQ(out["source"], "portal");
    EXPECT_EQ(out["triggers"], json::parse(R"({"dictation":"Ctrl+Alt+Space","pasteLast":null})"));
    ASSERT_EQ(out["failures"].size(), 1U) << out.dump();
    EXPECT_EQ(out["failures"][0]["role"], "pasteLast");
    EXPECT_EQ(out["failures"][0]["shortcut"], "Ctrl+Alt+V");
    EXPECT_EQ(out["failures"][0]["error"]["kind"], "shortcutInUse");

    // The service restarts: nothing is bound until it has taken the keys again.
    auto dictation_trigger = [&] {
        return json::parse(to_json(ShortcutStatus::of(false, {}, shortcuts, bound)).dump())["triggers"]["dictation"];
    };
    daemon.stop(SIGKILL);
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return dictation_trigger().is_null(); }, std::chrono::seconds(20)))
        << "still bound: " << dictation_trigger();
    daemon.start();
    ASSERT_TRUE(desktop::testing::run_loop_until([&] { return !dictation_trigger().is_null(); }, std::chrono::seconds(30)))
        << "not bound again";
    EXPECT_EQ(dictation_trigger(), "Ctrl+Alt+Space");

    // Not wanted any more: no failure left.
    ASSERT_TRUE(shortcuts.unregister_shortcut("Ctrl+Alt+V"));
    const json after = json::parse(to_json(ShortcutStatus::of(false, {}, shortcuts, bound)).dump());
    EXPECT_EQ(after["failures"], json::array());
    made->reset();
    g_object_unref(other);
}

}  // namespace
}  // namespace voxlane::ipc
