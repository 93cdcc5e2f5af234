#include "wayland/portal_request.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace desktop::portal {

namespace {

// The object path part the portal makes of our bus name: ":1.42" → "1_42".
std::string sender_part(GDBusConnection* bus) {
    std::string name = g_dbus_connection_get_unique_name(bus);
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

}  // namespace

void begin_options(GVariantBuilder& options, const std::string& token) {
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
}

tl::expected<VariantPtr, Refusal> request(GDBusConnection* bus, const char* interface, const char* method,
                                          const std::string& token,
                                          const std::function<GVariant*(const std::string& token)>& make_parameters,
                                          std::chrono::milliseconds limit, GCancellable* stop) {
    const std::string path = fmt::format("{}/request/{}/{}", kPath, sender_part(bus), token);
    struct Answer {
        bool done = false;
        guint32 code = 2;
        VariantPtr results;
    } answer;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Listening before calling: the answer may come before the call returns.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, kName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            auto& got = *static_cast<Answer*>(data);
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &got.code, &results);
            got.results.reset(results);
            got.done = true;
        },
        &answer, nullptr);
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, kName, kPath, interface, method, make_parameters(token),
                                                 G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, stop, &raw));
    GErrorPtr error(raw);
    if (reply) {
        const auto deadline = g_get_monotonic_time() + limit.count() * 1000;
        GSource* timer = g_timeout_source_new(100);
        g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(timer, context);
        // Wakes the wait when someone stops it.
        GSource* stopped = stop ? g_cancellable_source_new(stop) : nullptr;
        if (stopped) {
            g_source_set_callback(stopped, G_SOURCE_FUNC(+[](GCancellable*, gpointer) -> gboolean { return G_SOURCE_CONTINUE; }),
                                  nullptr, nullptr);
            g_source_attach(stopped, context);
        }
        while (!answer.done && g_get_monotonic_time() < deadline && !g_cancellable_is_cancelled(stop)) {
            g_main_context_iteration(context, TRUE);
        }
        if (stopped) {
            g_source_destroy(stopped);
            g_source_unref(stopped);
        }
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    // Signal callbacks still queued there are dropped with the context.
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_unref(context);
    if (!reply) return tl::unexpected(Refusal{false, fmt::format("refused {}: {}", method, error->message)});
    if (!answer.done && g_cancellable_is_cancelled(stop)) {
        return tl::unexpected(Refusal{false, fmt::format("stopped waiting for {}", method)});
    }
    if (!answer.done) return tl::unexpected(Refusal{false, fmt::format("did not answer {} in time", method)});
    if (answer.code == 1) return tl::unexpected(Refusal{true, "the user declined"});
    if (answer.code != 0) return tl::unexpected(Refusal{false, fmt::format("refused {}", method)});
    return std::move(answer.results);
}

}  // namespace desktop::portal
