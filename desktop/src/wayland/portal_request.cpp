/*
 * Sends a method call to the desktop portal and turns the later Response signal into either a
 * results dictionary or a Refusal. Both ways in subscribe to the request's object path before
 * calling, so the handle token in the parameters must be the one the path is built from. request()
 * blocks, running a private main context until an answer, a stop or the deadline. Request::start()
 * returns at once and keeps its progress in a State shared by the handle and the pending GLib
 * callbacks; the outcome is told once both the call's reply and the Response are in.
 */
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

// Leaves the builder open: the caller adds its own options and ends it. The token must also be
// passed to request() or Request::start(), which listen on a path made from it.
void begin_options(GVariantBuilder& options, const std::string& token) {
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
}

tl::expected<VariantPtr, Refusal> request(GDBusConnection* bus, const char* interface, const char* method,
                                          const std::string& token,
                                          const std::function<GVariant*(const std::string& token)>& make_parameters,
                                          std::chrono::milliseconds limit, GCancellable* stop) {
    // The path is worked out in advance so it can be subscribed to before the call: sender ":1.42"
    // and token "t7" give "/org/freedesktop/portal/desktop/request/1_42/t7".
    const std::string path = fmt::format("{}/request/{}/{}", kPath, sender_part(bus), token);
    struct Answer {
        bool done = false;
        guint32 code = 2;
        VariantPtr results;
    } answer;
    GMainContext* context = g_main_context_new();
    // Must come before subscribing: GDBus delivers a signal to the context that was the thread's
    // default at subscription time, and the loop below runs only this one.
    g_main_context_push_thread_default(context);
    // Listening before calling: the answer may come before the call returns.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, kName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            auto& got = *static_cast<Answer*>(data);
            // A signal of another shape is ignored and the wait goes on.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
            GVariant* results = nullptr;
            // The "@" form hands back a new reference, which the VariantPtr then owns.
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
        // Monotonic time is in microseconds, so a limit of 5000 ms adds 5,000,000. The limit
        // counts from the call's reply; the call itself runs under GDBus's default timeout.
        const auto deadline = g_get_monotonic_time() + limit.count() * 1000;
        // The iteration below blocks until some source fires. This tick wakes it every 100 ms so
        // that the deadline is checked even when no signal comes.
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
        // A null `stop` counts as not cancelled.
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
    // An answer that did arrive wins over a stop: with done set, this check and the next are
    // passed over and the code decides.
    if (!answer.done && g_cancellable_is_cancelled(stop)) {
        return tl::unexpected(Refusal{false, fmt::format("stopped waiting for {}", method)});
    }
    if (!answer.done) return tl::unexpected(Refusal{false, fmt::format("did not answer {} in time", method)});
    if (answer.code == 1) return tl::unexpected(Refusal{true, "the user declined"});
    if (answer.code != 0) return tl::unexpected(Refusal{false, fmt::format("refused {}", method)});
    return std::move(answer.results);
}

// Shared with the bus's callbacks, which may still arrive after the
// request's owner dropped it.
struct Request::State {
    // Borrowed, with no reference taken; stop() still needs it to unsubscribe.
    GDBusConnection* bus = nullptr;
    std::string method;
    std::chrono::milliseconds limit{};
    Answered answered;
    bool done = false;
    bool replied = false;    // the call returned the request object
    bool responded = false;  // its Response came
    guint32 code = 2;
    VariantPtr results;
    guint subscription = 0;
    guint timer = 0;
    GCancellable* cancel = g_cancellable_new();

    ~State() { g_object_unref(cancel); }

    // Can be repeated, since each id is zeroed once released. Setting done first makes callbacks
    // that still arrive return without effect. The pending call is not cancelled here.
    void stop() {
        done = true;
        if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        if (timer != 0) g_source_remove(timer);
        timer = 0;
    }

    // Everything is released before the owner hears: it may drop the request then.
    void finish(tl::expected<VariantPtr, Refusal> outcome) {
        if (done) return;
        stop();
        // Moved to a local so the callback outlives the state if the owner drops the request from
        // inside it.
        Answered told = std::move(answered);
        if (told) told(std::move(outcome));
    }

    // Runs after each half arrives and acts only on the second, so the reply and the Response may
    // come in either order. Code 0 passes the results on, 1 means declined, and other codes are a
    // refusal.
    void settle() {
        if (!replied || !responded) return;
        if (code == 1) return finish(tl::unexpected(Refusal{true, "the user declined"}));
        if (code != 0) return finish(tl::unexpected(Refusal{false, fmt::format("refused {}", method)}));
        finish(std::move(results));
    }
};

namespace {

using SharedState = std::shared_ptr<Request::State>;

// GLib carries a plain pointer, so each callback gets its own heap copy of the shared_ptr, which
// keeps the State alive until the matching unshare().
gpointer share(const SharedState& state) { return new SharedState(state); }
void unshare(gpointer data) { delete static_cast<SharedState*>(data); }

}  // namespace

std::unique_ptr<Request> Request::start(GDBusConnection* bus, const char* interface, const char* method,
                                        const std::string& token, GVariant* parameters,
                                        std::chrono::milliseconds limit, Answered answered) {
    auto state = std::make_shared<State>();
    state->bus = bus;
    state->method = method;
    state->limit = limit;
    state->answered = std::move(answered);
    const std::string path = fmt::format("{}/request/{}/{}", kPath, sender_part(bus), token);
    // Listening before calling: the answer may come before the call returns.
    state->subscription = g_dbus_connection_signal_subscribe(
        bus, kName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            auto& self = **static_cast<SharedState*>(data);
            if (self.done || self.responded || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &self.code, &results);
            self.results.reset(results);
            self.responded = true;
            self.settle();
        },
        share(state), unshare);
    g_dbus_connection_call(
        bus, kName, kPath, interface, method, parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
        state->cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The copy keeps the State alive for the rest of this callback after its heap holder
            // is deleted. GIO runs this callback once, also for a cancelled call, so the holder is
            // freed here.
            const SharedState self = *static_cast<SharedState*>(data);
            unshare(data);
            GError* raw = nullptr;
            VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
            GErrorPtr error(raw);
            if (self->done) return;
            if (!reply) {
                return self->finish(tl::unexpected(Refusal{false, fmt::format("refused {}: {}", self->method, error->message)}));
            }
            self->replied = true;
            // The Response overtook the reply, so the outcome is ready and no timer is needed.
            if (self->responded) return self->settle();
            self->timer = g_timeout_add_full(
                G_PRIORITY_DEFAULT, static_cast<guint>(self->limit.count()),
                [](gpointer data) -> gboolean {
                    auto& state = **static_cast<SharedState*>(data);
                    // Returning G_SOURCE_REMOVE already removes this source; zeroing the id keeps
                    // stop() from removing it a second time.
                    state.timer = 0;
                    state.finish(tl::unexpected(Refusal{false, fmt::format("did not answer {} in time", state.method)}));
                    return G_SOURCE_REMOVE;
                },
                share(self), unshare);
        },
        share(state));
    return std::unique_ptr<Request>(new Request(std::move(state)));
}

Request::~Request() {
    // A finished request has its reply already, so there is no call left to cancel.
    if (state_->done) return;
    state_->answered = nullptr;
    state_->stop();
    // Comes after stop() has set done, so the cancelled call's callback finds it set and returns
    // quietly.
    g_cancellable_cancel(state_->cancel);
}

}  // namespace desktop::portal
