/*
 * Pastes into the focused window by sending Shift+Insert through the desktop's RemoteDesktop
 * portal. RemoteDesktopKeyboard opens a Session on the first paste and keeps it for later ones;
 * the Session takes the portal through CreateSession, SelectDevices and Start, in that order,
 * before any key can be sent. The calls block their thread, up to the consent limit while the user
 * decides, and one cancellable shared by keyboard and session ends them early. A refusal by the
 * user is remembered, so the same object does not ask again.
 */
#include "desktop/linux/portal_remote_desktop.hpp"

#include "portal_request.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <array>
#include <utility>

namespace desktop {

namespace {

constexpr const char* kPortalName = portal::kName;
constexpr const char* kPortalPath = portal::kPath;
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 kKeyboard = 1;
constexpr guint32 kPersistUntilRevoked = 2;
// Shift+Insert pastes in text fields (the clipboard) and in terminals (the
// primary selection), where Ctrl+V would reach the shell as a control key.
constexpr gint kShiftL = 0xffe1;
constexpr gint kInsert = 0xff63;
// Control, Alt and Super (KDE's Meta), left and right.
constexpr std::array<gint, 6> kModifiers{0xffe3, 0xffe4, 0xffe9, 0xffea, 0xffeb, 0xffec};
// Limit in milliseconds for the steps that do not wait on the user's consent, and for each key
// event.
constexpr int kAnswerLimitMs = 5000;

using portal::GErrorPtr;
using portal::VariantPtr;

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// The connection is the process's shared one, so BusPtr drops only our reference. Null means there
// is no bus; the reason is not kept.
BusPtr session_bus() { return BusPtr(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); }

// Blocks until the portal answers. A failed call and a value that is not a uint32 both give
// nullopt, so callers choose their own fallback.
std::optional<guint32> portal_property(GDBusConnection* bus, const char* name, GCancellable* stop = nullptr) {
    VariantPtr reply(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                 "Get", g_variant_new("(ss)", kInterface, name), G_VARIANT_TYPE("(v)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kAnswerLimitMs, stop, nullptr));
    if (!reply) return std::nullopt;
    VariantPtr value;
    {
        GVariant* inner = nullptr;
        // Properties.Get wraps its value in a variant; the unpacked value is a new reference,
        // which `value` then owns.
        g_variant_get(reply.get(), "(v)", &inner);
        value.reset(inner);
    }
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(value.get());
}

Error portal_error(std::string detail) { return Error{fmt::format("the desktop's keyboard: {}", detail)}; }

}  // namespace

// Reads a property only and opens no session, so the user is not asked. The types are a bit mask:
// 3 & 1 is non-zero and passes, 2 & 1 is 0 and does not.
bool remote_desktop_keyboard_offered() {
    auto bus = session_bus();
    if (!bus) return false;
    const auto types = portal_property(bus.get(), "AvailableDeviceTypes");
    return types && (*types & kKeyboard) != 0;
}

// One portal session, from its opening to its close. handle_ stays empty until CreateSession has
// answered; the key calls and the Close in the destructor depend on it.
class RemoteDesktopKeyboard::Session {
public:
    Session(BusPtr bus, GCancellable* stop) : bus_(std::move(bus)), stop_(stop) {}

    ~Session() {
        if (handle_.empty()) return;
        // Sent without stop_, so a cancelled keyboard still closes its session. Nobody waits for
        // the reply; the flush gets the message out before the connection may go away.
        g_dbus_connection_call(bus_.get(), kPortalName, handle_.c_str(), "org.freedesktop.portal.Session", "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }

    // `declined` turns true when the user says no.
    tl::expected<void, Error> start(ConsentStore& store, std::chrono::milliseconds consent_limit, bool& declined) {
        // A portal that does not tell its version is treated as version 1, which means no
        // persist_mode and no restore token.
        const guint32 version = portal_property(bus_.get(), "version", stop_).value_or(1);
        const std::string session_token = next_token();
        auto created = request("CreateSession", std::chrono::milliseconds(kAnswerLimitMs), declined,
                               [&](const std::string& token) {
                                   GVariantBuilder options;
                                   portal::begin_options(options, token);
                                   g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                                         g_variant_new_string(session_token.c_str()));
                                   return g_variant_new("(a{sv})", &options);
                               });
        if (!created) return tl::unexpected(created.error());
        const gchar* handle = nullptr;
        // The handle is accepted as a plain string or as an object path.
        if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle) &&
            !g_variant_lookup(created->get(), "session_handle", "&o", &handle)) {
            return tl::unexpected(portal_error("the portal opened no session"));
        }
        // Copied, since `handle` points into `created`. From here on the destructor closes the
        // session, also when a later step fails.
        handle_ = handle;

        // Persisting the grant came with the portal's second version.
        const std::optional<std::string> kept = version >= 2 && store.load ? store.load() : std::nullopt;
        auto selected = request("SelectDevices", std::chrono::milliseconds(kAnswerLimitMs), declined,
                                [&](const std::string& token) {
                                    GVariantBuilder options;
                                    portal::begin_options(options, token);
                                    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
                                    if (version >= 2) {
                                        g_variant_builder_add(&options, "{sv}", "persist_mode",
                                                              g_variant_new_uint32(kPersistUntilRevoked));
                                        // Without a kept token the request still asks for a
                                        // lasting grant, and Start may then return a first token
                                        // to keep.
                                        if (kept && !kept->empty()) {
                                            g_variant_builder_add(&options, "{sv}", "restore_token",
                                                                  g_variant_new_string(kept->c_str()));
                                        }
                                    }
                                    return g_variant_new("(oa{sv})", handle_.c_str(), &options);
                                });
        if (!selected) return tl::unexpected(selected.error());

        // This is the step where the user may be asked, so it gets consent_limit instead of the
        // short one.
        auto started = request("Start", consent_limit, declined, [&](const std::string& token) {
            GVariantBuilder options;
            portal::begin_options(options, token);
            return g_variant_new("(osa{sv})", handle_.c_str(), "", &options);
        });
        if (!started) return tl::unexpected(started.error());
        guint32 devices = 0;
        // Start can succeed without granting the keyboard, so the granted mask is checked before
        // any key is sent.
        if (!g_variant_lookup(started->get(), "devices", "u", &devices) || (devices & kKeyboard) == 0) {
            return tl::unexpected(portal_error("the desktop granted no keyboard"));
        }
        // Each grant is good for one restore: the newest one is kept.
        const gchar* restore_token = nullptr;
        if (g_variant_lookup(started->get(), "restore_token", "&s", &restore_token) && store.keep) {
            store.keep(restore_token);
        }
        return {};
    }

    // `sent`: how many of the paste's own key events reached the portal.
    tl::expected<void, Error> press_paste(int& sent) {
        sent = 0;
        // The shortcut that asked for the paste may still hold its modifiers
        // (its release comes with its key's): let them go first, so the
        // window gets Shift+Insert alone. A release of a key nobody holds
        // changes nothing.
        for (const gint keysym : kModifiers) {
            // A failure here returns with `sent` still 0, which lets paste_shortcut try again in a
            // new session.
            if (auto let_go = notify_key(keysym, 0); !let_go) return let_go;
        }
        // Shift goes down first and comes up last, so Insert is pressed and released while Shift
        // is held; 1 is a press, 0 a release.
        const std::array<std::pair<gint, guint32>, 4> strokes{{{kShiftL, 1}, {kInsert, 1}, {kInsert, 0}, {kShiftL, 0}}};
        for (const auto& [keysym, state] : strokes) {
            if (auto pressed = notify_key(keysym, state); !pressed) {
                // A Shift left down would spoil the user's next keys.
                if (sent > 0) release_shift();
                return pressed;
            }
            // Counts accepted strokes only: if Insert's release fails, `sent` is 2, Shift is
            // released and the paste is not repeated.
            ++sent;
        }
        return {};
    }

private:
    // Counts up so that no two tokens of a session are alike: the session takes voxlane_rd1, its
    // CreateSession request voxlane_rd2, SelectDevices voxlane_rd3.
    std::string next_token() { return fmt::format("voxlane_rd{}", ++tokens_); }

    // Waits for the portal's reply, so the strokes arrive one after another and a failure is known
    // before the next is sent.
    tl::expected<void, Error> notify_key(gint keysym, guint32 state) {
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(
            bus_.get(), kPortalName, kPortalPath, kInterface, "NotifyKeyboardKeysym",
            g_variant_new("(o@a{sv}iu)", handle_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                          keysym, state),
            nullptr, G_DBUS_CALL_FLAGS_NONE, kAnswerLimitMs, stop_, &raw));
        GErrorPtr error(raw);
        if (!reply) return tl::unexpected(portal_error(error->message));
        return {};
    }

    // Does not use stop_ and does not wait: the stroke before it may have failed because stop_ was
    // cancelled, and Shift must still come up.
    void release_shift() {
        g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kInterface, "NotifyKeyboardKeysym",
                               g_variant_new("(o@a{sv}iu)", handle_.c_str(),
                                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), kShiftL, 0u),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    // Sends one portal request under a fresh token and waits for its answer; make_parameters must
    // put that token into the options. `declined` is set on a refusal and never cleared here, so a
    // timeout or other failure leaves it as it was.
    template <typename MakeParameters>
    tl::expected<VariantPtr, Error> request(const char* method, std::chrono::milliseconds limit, bool& declined,
                                            MakeParameters make_parameters) {
        auto answered = portal::request(bus_.get(), kInterface, method, next_token(), make_parameters, limit, stop_);
        if (answered) return std::move(*answered);
        if (answered.error().declined) {
            declined = true;
            return tl::unexpected(portal_error("the user declined"));
        }
        return tl::unexpected(portal_error(fmt::format("the portal {}", answered.error().message)));
    }

    BusPtr bus_;
    GCancellable* stop_;  // the keyboard's, which outlives the session
    std::string handle_;
    unsigned tokens_ = 0;
};

void RemoteDesktopKeyboard::CancellableUnref::operator()(GCancellable* c) const { g_object_unref(c); }

RemoteDesktopKeyboard::RemoteDesktopKeyboard(ConsentStore store, std::chrono::milliseconds consent_limit)
    : store_(std::move(store)), consent_limit_(consent_limit), stop_(g_cancellable_new()) {}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard() = default;

// Ends a wait in progress, so it has to come from a thread other than the one blocked in open or
// paste_shortcut. The cancellable is never reset: every later open fails.
void RemoteDesktopKeyboard::stop() { g_cancellable_cancel(stop_.get()); }

bool RemoteDesktopKeyboard::stopped() const { return g_cancellable_is_cancelled(stop_.get()) != FALSE; }

// Does nothing when a session is already open. After a refusal it fails at once, while other
// failures leave the next call free to try again.
tl::expected<void, Error> RemoteDesktopKeyboard::open() {
    if (g_cancellable_is_cancelled(stop_.get())) return tl::unexpected(portal_error("the program is ending"));
    if (session_) return {};
    if (declined_) return tl::unexpected(portal_error("the user declined"));
    auto bus = session_bus();
    if (!bus) return tl::unexpected(portal_error("no session bus"));
    auto session = std::make_unique<Session>(std::move(bus), stop_.get());
    // On failure the local session is destroyed and closes itself, so session_ only ever holds one
    // that has fully started.
    if (auto started = session->start(store_, consent_limit_, declined_); !started) return started;
    session_ = std::move(session);
    return {};
}

// Tries at most twice. A session that fails before any stroke got through is replaced and the
// paste repeated; with one or more strokes sent, the error is returned, as a second try could
// paste twice.
tl::expected<void, Error> RemoteDesktopKeyboard::paste_shortcut() {
    if (auto opened = open(); !opened) return opened;
    int sent = 0;
    auto pressed = session_->press_paste(sent);
    if (pressed) return pressed;
    // Dropped in either case, so the next paste starts with a new session.
    session_.reset();
    // Keys that went through are not sent twice.
    if (sent > 0) return pressed;
    // The desktop may have ended the session (the user stopped it): a new
    // one with the kept grant asks nobody.
    if (auto opened = open(); !opened) return opened;
    return session_->press_paste(sent);
}

}  // namespace desktop
