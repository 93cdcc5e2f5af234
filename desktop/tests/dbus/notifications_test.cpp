/*
 * Runs send_notification against a private bus, once with a server that owns the notifications
 * name and once with nobody owning it. The result comes through a callback, so both tests turn the
 * main loop until it is stored, for at most 20 seconds, and only then look at it.
 */
#include "desktop/linux/notifications.hpp"
#include "main_loop.hpp"
#include "notification_server.hpp"
#include "private_bus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace desktop {
namespace {

TEST(Notifications, TheServerOnTheSessionBusGetsOneNotifyWithTheCallersText) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    // Registered before the name is taken, so whoever sees the name finds the object ready.
    // Declared after the bus, so it unregisters while the connection still exists.
    testing::NotificationServer server(bus.service());
    ASSERT_TRUE(bus.own_name("org.freedesktop.Notifications"));

    std::optional<tl::expected<std::uint32_t, Error>> outcome;
    send_notification({"Voxlane", "Kopiert: Strg+V drücken", "", ""},
                      [&outcome](tl::expected<std::uint32_t, Error> got) { outcome = std::move(got); });
    ASSERT_TRUE(testing::run_loop_until([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(*outcome) << outcome->error().message;
    // The server's first id, which shows that its reply travelled back to the caller.
    EXPECT_EQ(**outcome, 42u);
    ASSERT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls[0].app_name, "Voxlane");
    EXPECT_EQ(server.calls[0].summary, "Kopiert: Strg+V drücken");
    EXPECT_EQ(server.calls[0].body, "");
}

TEST(Notifications, WithoutANotificationServerTheCallerLearnsItWasNotShown) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    std::optional<tl::expected<std::uint32_t, Error>> outcome;
    // No service directory was given and no name is owned, so the call has no receiver; the
    // failure must still arrive through the callback.
    send_notification({"Voxlane", "Copied: press Ctrl+V", "", ""},
                      [&outcome](tl::expected<std::uint32_t, Error> got) { outcome = std::move(got); });
    ASSERT_TRUE(testing::run_loop_until([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
    ASSERT_FALSE(*outcome);
    EXPECT_NE(outcome->error().message.find("notification not shown"), std::string::npos) << outcome->error().message;
}

}  // namespace
}  // namespace desktop
