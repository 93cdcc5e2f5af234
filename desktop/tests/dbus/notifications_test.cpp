#include "desktop/linux/notifications.hpp"
#include "main_loop.hpp"
#include "private_bus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace desktop {
namespace {

// A notification server of the test: it records every Notify call.
class NotificationServer {
public:
    struct Call {
        std::string app_name;
        std::string summary;
        std::string body;
    };

    explicit NotificationServer(GDBusConnection* connection) : connection_(connection) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable{&NotificationServer::on_call, nullptr, nullptr, {}};
        id_ = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    ~NotificationServer() { g_dbus_connection_unregister_object(connection_, id_); }

    std::vector<Call> calls;

private:
    static constexpr const char* kInterface = R"xml(<node><interface name="org.freedesktop.Notifications">
      <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
    </interface></node>)xml";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        const gchar* app = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get_child(parameters, 0, "&s", &app);
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        self->calls.push_back({app, summary, body});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 41u + static_cast<guint32>(self->calls.size())));
    }

    GDBusConnection* connection_;
    guint id_ = 0;
};

TEST(Notifications, TheServerOnTheSessionBusGetsOneNotifyWithTheCallersText) {
    testing::PrivateBus bus;
    ASSERT_TRUE(bus.up()) << "no private D-Bus (dbus-daemon missing?)";
    NotificationServer server(bus.service());
    ASSERT_TRUE(bus.own_name("org.freedesktop.Notifications"));

    std::optional<tl::expected<std::uint32_t, Error>> outcome;
    send_notification({"Voxlane", "Kopiert: Strg+V drücken", "", ""},
                      [&outcome](tl::expected<std::uint32_t, Error> got) { outcome = std::move(got); });
    ASSERT_TRUE(testing::run_loop_until([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(*outcome) << outcome->error().message;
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
    send_notification({"Voxlane", "Copied: press Ctrl+V", "", ""},
                      [&outcome](tl::expected<std::uint32_t, Error> got) { outcome = std::move(got); });
    ASSERT_TRUE(testing::run_loop_until([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
    ASSERT_FALSE(*outcome);
    EXPECT_NE(outcome->error().message.find("notification not shown"), std::string::npos) << outcome->error().message;
}

}  // namespace
}  // namespace desktop
