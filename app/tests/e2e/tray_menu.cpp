/*
 * Talks to a tray menu over a D-Bus connection of its own, using blocking calls. A caller
 * connects, turns a pid into a bus name, finds the menu's object path under that name, looks up an
 * item's id by its label and then clicks that id. Each step needs the result of the one before.
 * The requests share one helper, and failures come back as text in the expected value instead of
 * being thrown.
 */
#include "tray_menu.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace voxlane::e2e {

namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Applies to each call separately, so a lookup that makes many calls can take longer in total.
constexpr int kTimeoutMs = 10000;

// Takes ownership of `error` and frees it, so the caller must not use it afterwards. The message
// is copied first.
std::string error_text(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// A layout node is (ia{sv}av): id, properties, children (each a variant
// holding a node).
std::optional<int> find_label(GVariant* node, const std::string& label) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // Each "@" hands out a new reference, which is why both containers are released at the end.
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    std::optional<int> found;
    const gchar* text = nullptr;
    // "&s" borrows the text from `properties`, so it is compared before they are released. A node
    // without a string label simply does not match.
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
    const gsize count = g_variant_n_children(children);
    for (gsize i = 0; i < count && !found; ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Children arrive boxed in a variant; the recursion needs the node inside.
        GVariant* child = g_variant_get_variant(boxed);
        found = find_label(child, label);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

}  // namespace

tl::expected<TrayMenu, std::string> TrayMenu::connect(const std::string& address) {
    GError* error = nullptr;
    // This connection is private, not the shared session one, so closing it later disturbs no
    // other user. The message bus flag makes GLib register with the bus, which gives the
    // connection its name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) return tl::unexpected(fmt::format("cannot reach the bus {}: {}", address, error_text(error)));
    return TrayMenu(bus);
}

TrayMenu::TrayMenu(TrayMenu&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}

TrayMenu::~TrayMenu() {
    if (bus_ == nullptr) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

// A floating `args` is consumed by the call. On success the caller owns the reply and must unref
// it. A reply that does not fit `reply_type` counts as an error; null accepts any type.
tl::expected<GVariant*, std::string> TrayMenu::call(const std::string& owner, const std::string& path,
                                                    const char* interface, const char* method, GVariant* args,
                                                    const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, owner.c_str(), path.c_str(), interface, method, args,
                                                  reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        return tl::unexpected(fmt::format("{}.{} on {} {}: {}", interface, method, owner, path, error_text(error)));
    }
    return reply;
}

tl::expected<std::string, std::string> TrayMenu::connection_of(pid_t pid) {
    auto names = call(kBus, "/org/freedesktop/DBus", kBus, "ListNames", nullptr, "(as)");
    if (!names) return tl::unexpected(names.error());
    GVariantIter* iter = nullptr;
    g_variant_get(*names, "(as)", &iter);
    std::optional<std::string> found;
    const gchar* name = nullptr;
    while (!found && g_variant_iter_loop(iter, "&s", &name)) {
        // Names starting with ":" are the unique ones each connection has. Skipping the others
        // avoids asking about the same connection twice.
        if (name[0] != ':') continue;
        auto owner_pid = call(kBus, "/org/freedesktop/DBus", kBus, "GetConnectionUnixProcessID",
                              g_variant_new("(s)", name), "(u)");
        if (!owner_pid) continue;  // the connection has gone meanwhile
        guint32 value = 0;
        g_variant_get(*owner_pid, "(u)", &value);
        g_variant_unref(*owner_pid);
        // Copies the name, which is borrowed from the list released below. If the process holds
        // several connections, the first one listed is taken.
        if (static_cast<pid_t>(value) == pid) found = name;
    }
    g_variant_iter_free(iter);
    g_variant_unref(*names);
    if (!found) return tl::unexpected(fmt::format("no bus connection of process {}", pid));
    return *found;
}

tl::expected<std::string, std::string> TrayMenu::menu_path(const std::string& owner) {
    // Walks the owner's object tree from the root, as d-feet would.
    std::vector<std::string> paths{"/"};
    while (!paths.empty()) {
        const std::string path = paths.back();
        paths.pop_back();
        auto xml = call(owner, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
        if (!xml) return tl::unexpected(xml.error());
        const gchar* text = nullptr;
        g_variant_get(*xml, "(&s)", &text);
        GError* error = nullptr;
        // `text` points into the reply, so it must be parsed before the reply is released.
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(text, &error);
        g_variant_unref(*xml);
        if (info == nullptr) return tl::unexpected(fmt::format("introspection of {}: {}", path, error_text(error)));
        const bool is_menu = g_dbus_node_info_lookup_interface(info, kMenuInterface) != nullptr;
        for (GDBusNodeInfo** node = info->nodes; node != nullptr && *node != nullptr; ++node) {
            // The root already ends in a slash: "/" and "menu" give "/menu", while "/a" and "menu"
            // give "/a/menu".
            paths.push_back(path == "/" ? "/" + std::string((*node)->path) : path + "/" + (*node)->path);
        }
        g_dbus_node_info_unref(info);
        if (is_menu) return path;
    }
    return tl::unexpected(fmt::format("{} exports no {}", owner, kMenuInterface));
}

tl::expected<int, std::string> TrayMenu::item_id(const std::string& owner, const std::string& path,
                                                 const std::string& label) {
    const gchar* no_properties[] = {nullptr};
    // Parent 0 is the menu's root, depth -1 asks for all levels, and an empty name list asks for
    // all properties, the label among them.
    auto layout = call(owner, path, kMenuInterface, "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties),
                       "(u(ia{sv}av))");
    if (!layout) return tl::unexpected(layout.error());
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(*layout, "(u@(ia{sv}av))", &revision, &root);
    const auto found = find_label(root, label);
    g_variant_unref(root);
    g_variant_unref(*layout);
    if (!found) return tl::unexpected(fmt::format("no item labelled \"{}\" in the menu", label));
    return *found;
}

tl::expected<void, std::string> TrayMenu::click(const std::string& owner, const std::string& path, int id) {
    // Microseconds become milliseconds: 5,000,000 gives 5000. The cast keeps the low 32 bits, so
    // the stamp wraps after about 49 days of uptime.
    const auto stamp = static_cast<guint32>(g_get_monotonic_time() / 1000);
    auto reply = call(owner, path, kMenuInterface, "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), stamp), nullptr);
    // Success means the menu answered the event, not that the item's action has finished; callers
    // wait for its effect themselves.
    if (!reply) return tl::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
}

}  // namespace voxlane::e2e
