#include "desktop/linux/portal_global_shortcuts.hpp"

#include "desktop/linux/x11_key_names.hpp"
#include "portal_request.hpp"

#include <voxlane_base/log.hpp>

#include <cctype>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gio/gio.h>
#include <X11/X.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <set>
#include <utility>
#include <vector>

namespace desktop {

namespace {

constexpr const char* kPortalName = portal::kName;
constexpr const char* kPortalPath = portal::kPath;
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

using portal::GErrorPtr;
using portal::VariantPtr;

std::shared_ptr<spdlog::logger> logger() { return voxlane_base::log::module_logger("desktop::shortcuts"); }

// How long the bus and the portal get for what they answer without asking
// the user.
constexpr int kQueryLimitMs = 5000;

// A call whose answer (or error) goes to `answered` on the main loop;
// nothing reaches it once `stop` is cancelled.
using Answer = std::function<void(VariantPtr reply, const GError* error)>;

void call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
          GVariant* parameters, const char* reply_type, GCancellable* stop, Answer answered) {
    auto held = std::make_unique<Answer>(std::move(answered));
    g_dbus_connection_call(
        bus, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
        kQueryLimitMs, stop,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Answer> answered(static_cast<Answer*>(data));
            GError* raw = nullptr;
            VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
            GErrorPtr error(raw);
            if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
            (*answered)(std::move(reply), error.get());
        },
        held.release());
}

// Asks the bus itself: whether a portal runs now (NameHasOwner), or
// whether the bus can start one (ListActivatableNames).
void bus_says(GDBusConnection* bus, const char* method, GCancellable* stop, std::function<void(bool)> answered) {
    const bool owner = std::string_view(method) == "NameHasOwner";
    call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
         owner ? g_variant_new("(s)", kPortalName) : nullptr, owner ? "(b)" : "(as)", stop,
         [owner, answered = std::move(answered)](VariantPtr reply, const GError*) {
             if (!reply) return answered(false);
             if (owner) {
                 gboolean owned = FALSE;
                 g_variant_get(reply.get(), "(b)", &owned);
                 return answered(owned != FALSE);
             }
             GVariantIter* names = nullptr;
             g_variant_get(reply.get(), "(as)", &names);
             const gchar* name = nullptr;
             bool found = false;
             while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == kPortalName;
             g_variant_iter_free(names);
             answered(found);
         });
}

// Trigger descriptions of a portal answer: a(sa{sv}).
std::map<std::string, std::string> triggers_of(GVariant* shortcuts) {
    std::map<std::string, std::string> triggers;
    if (shortcuts == nullptr || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return triggers;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        const gchar* trigger = nullptr;
        if (g_variant_lookup(properties, "trigger_description", "&s", &trigger)) triggers[id] = trigger;
        g_variant_unref(properties);
    }
    return triggers;
}

// The shortcut ids a portal answer lists.
std::set<std::string> ids_of(GVariant* shortcuts) {
    std::set<std::string> ids;
    if (shortcuts == nullptr || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) ids.insert(id);
    return ids;
}

}  // namespace

// The portal's requests may wait minutes for the user: each is sent and its
// answer taken on the main loop, which runs on meanwhile. One request at a
// time; changes made while one is out are bound together by the next.
class PortalGlobalShortcuts::Session {
public:
    Session(GDBusConnection* bus, Options options) : bus_(bus), options_(std::move(options)) {}

    ~Session() {
        g_cancellable_cancel(stop_);
        g_object_unref(stop_);
        pending_.reset();
        if (watch_ != 0) g_bus_unwatch_name(watch_);
        if (retry_ != 0) g_source_remove(retry_);
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
        if (!handle_.empty()) {
            g_dbus_connection_call(bus_, kPortalName, handle_.c_str(), "org.freedesktop.portal.Session", "Close",
                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        }
        g_object_unref(bus_);
    }

    // Nothing waits for the bus or the portal: each answer comes on the
    // main loop and the next step follows from it. A portal that runs now is
    // opened, one the bus can start is waited for; without either there are
    // no shortcuts, and on_ready tells so.
    void start() {
        bus_says(bus_, "NameHasOwner", stop_, [this](bool running) {
            if (running) return open(true);
            bus_says(bus_, "ListActivatableNames", stop_, [this](bool startable) {
                if (!startable) {
                    return give_up(Error{"the desktop offers no global shortcuts portal: nothing provides the portal"});
                }
                logger()->info("the desktop's shortcut portal is starting; the shortcuts are bound once it is up");
                await();
            });
        });
    }

    // Asks whether the desktop's portal has global shortcuts (a property it
    // reads out without asking the user), then for the session, which is
    // open once the portal answers. `first`: the portal that ran at start,
    // which lacks global shortcuts for good when it does not answer.
    void open(bool first = false) {
        if (opened() || pending_ || retry_ != 0 || checking_ || gave_up_) return;
        checking_ = true;
        call(bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kInterface, "version"), "(v)", stop_,
             [this, first](VariantPtr version, const GError* error) {
                 checking_ = false;
                 if (!version) {
                     Error missing{fmt::format("the desktop offers no global shortcuts portal: {}", error->message)};
                     return first ? give_up(missing) : failed_to_open(missing);
                 }
                 create_session();
             });
    }

    void create_session() {
        const std::string session_token = next_token();
        GVariantBuilder options;
        const std::string token = next_token();
        portal::begin_options(options, token);
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
        send("CreateSession", token, g_variant_new("(a{sv})", &options),
             [this](tl::expected<VariantPtr, Error> results) { on_opened(std::move(results)); });
    }

    // The bus starts the portal; the session opens once its name is owned.
    // A portal slow to start is no portal missing.
    void await() {
        watch_ = g_bus_watch_name_on_connection(bus_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                                &Session::on_appeared, nullptr, this, nullptr);
    }

    bool opened() const { return !handle_.empty(); }
    bool gave_up() const { return gave_up_.has_value(); }
    void on_ready(std::function<void()> ready) { ready_ = std::move(ready); }
    void on_answered(std::function<void(const tl::expected<void, Error>&)> answered) { answered_ = std::move(answered); }

    tl::expected<void, Error> add(const std::string& combination, Handler handler) {
        if (gave_up_) return tl::unexpected(*gave_up_);
        if (!opened()) return tl::unexpected(Error{"the desktop's shortcut portal is still starting"});
        if (wanted_.count(combination) != 0) return tl::unexpected(Error{fmt::format("{} is already registered", combination)});
        auto trigger = portal_trigger(combination);
        if (!trigger) return tl::unexpected(trigger.error());
        wanted_[combination] = Binding{std::move(*trigger), std::move(handler)};
        bind();
        return {};
    }

    tl::expected<void, Error> remove(const std::string& combination) {
        if (!opened() || wanted_.count(combination) == 0) return tl::unexpected(Error{fmt::format("{} is not registered", combination)});
        wanted_.erase(combination);
        bind();
        return {};
    }

    std::optional<std::string> trigger_description(const std::string& combination) const {
        auto found = triggers_.find(combination);
        if (found == triggers_.end() || found->second.empty()) return std::nullopt;
        return found->second;
    }

    void on_triggers_changed(std::function<void()> changed) { changed_ = std::move(changed); }

    bool settled() const { return opened() && !pending_ && !rebind_; }

private:
    struct Binding {
        std::string trigger;
        Handler handler;
    };
    using Bindings = std::map<std::string, Binding>;  // by combination, which is also the portal's id
    using Answered = std::function<void(tl::expected<VariantPtr, Error>)>;

    std::string next_token() { return fmt::format("voxlane{}", ++tokens_); }

    void send(const char* method, const std::string& token, GVariant* parameters, Answered answered) {
        pending_ = portal::Request::start(
            bus_, kInterface, method, token, parameters, options_.answer_limit,
            [answered = std::move(answered)](tl::expected<VariantPtr, portal::Refusal> got) {
                if (got) return answered(std::move(*got));
                if (got.error().declined) return answered(tl::unexpected(Error{"the user declined the shortcuts"}));
                answered(tl::unexpected(Error{fmt::format("the shortcut portal {}", got.error().message)}));
            });
    }

    void on_opened(tl::expected<VariantPtr, Error> results) {
        pending_.reset();
        if (!results) return failed_to_open(results.error());
        const gchar* handle = nullptr;
        if (!g_variant_lookup(results->get(), "session_handle", "&s", &handle) &&
            !g_variant_lookup(results->get(), "session_handle", "&o", &handle)) {
            return failed_to_open(Error{"the shortcut portal opened no session"});
        }
        handle_ = handle;
        for (const char* signal : {"Activated", "Deactivated", "ShortcutsChanged"}) {
            subscriptions_.push_back(g_dbus_connection_signal_subscribe(
                bus_, kPortalName, kInterface, signal, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                &Session::on_signal, this, nullptr));
        }
        logger()->info("the desktop's shortcut portal is up");
        if (ready_) ready_();
    }

    // Its first answers may still be slow while it starts its backends.
    void failed_to_open(const Error& error) {
        if (++attempts_ < kAttempts) {
            retry_ = g_timeout_add_seconds(kRetrySeconds, [](gpointer data) -> gboolean {
                auto& self = *static_cast<Session*>(data);
                self.retry_ = 0;
                self.open();
                return G_SOURCE_REMOVE;
            }, this);
            return;
        }
        give_up(error);
    }

    // For good: registrations fail with the reason from now on.
    void give_up(const Error& error) {
        logger()->warn("no global shortcuts: {}", error);
        gave_up_ = Error{fmt::format("no global shortcuts: {}", error)};
        if (ready_) ready_();
    }

    // Binds what is wanted now, once the request out is answered.
    void bind() {
        if (pending_) {
            rebind_ = true;
            return;
        }
        rebind_ = false;
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& [combination, binding] : wanted_) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
            const std::string description = options_.describe ? options_.describe(combination) : combination;
            g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(description.c_str()));
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(binding.trigger.c_str()));
            g_variant_builder_add(&shortcuts, "(s@a{sv})", combination.c_str(), g_variant_builder_end(&properties));
        }
        GVariantBuilder options;
        const std::string token = next_token();
        portal::begin_options(options, token);
        send("BindShortcuts", token, g_variant_new("(oa(sa{sv})sa{sv})", handle_.c_str(), &shortcuts, "", &options),
             [this, asked = wanted_](tl::expected<VariantPtr, Error> results) mutable {
                 on_bound(std::move(asked), std::move(results));
             });
    }

    void on_bound(Bindings asked, tl::expected<VariantPtr, Error> results) {
        pending_.reset();
        tl::expected<void, Error> outcome;
        if (!results) {
            // Refused: the bound set stays as it was; what this request
            // added is not wanted any more.
            for (const auto& [combination, binding] : asked) {
                if (bound_.count(combination) == 0) wanted_.erase(combination);
            }
            outcome = tl::unexpected(results.error());
        } else {
            // Bound is what the answer lists: a desktop may answer success and
            // bind nothing (Plasma 5.27 only opens its shortcut settings).
            VariantPtr answered(g_variant_lookup_value(results->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
            const std::set<std::string> listed = ids_of(answered.get());
            Bindings kept;
            std::vector<std::string> missing;
            for (auto& [combination, binding] : asked) {
                if (listed.count(combination) != 0) {
                    kept.emplace(combination, std::move(binding));
                } else {
                    missing.push_back(combination);
                    wanted_.erase(combination);
                }
            }
            bound_ = std::move(kept);
            triggers_ = triggers_of(answered.get());
            if (!missing.empty()) {
                outcome = tl::unexpected(Error{fmt::format(
                    "the desktop did not bind {}: its shortcut portal answered without it", fmt::join(missing, ", "))});
            }
        }
        if (!outcome) logger()->warn("global shortcuts: {}", outcome.error());
        if (rebind_) bind();
        if (answered_) answered_(outcome);
        if (changed_) changed_();
    }

    static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<Session*>(data)->open();
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
        auto& self = *static_cast<Session*>(data);
        const std::string_view name(signal);
        // Every signal names its session first; other sessions are not ours.
        if (g_variant_n_children(parameters) < 1) return;
        VariantPtr session(g_variant_get_child_value(parameters, 0));
        if (!g_variant_is_of_type(session.get(), G_VARIANT_TYPE_OBJECT_PATH) ||
            self.handle_ != g_variant_get_string(session.get(), nullptr)) {
            return;
        }
        if (name == "ShortcutsChanged") {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
            VariantPtr shortcuts(g_variant_get_child_value(parameters, 1));
            self.triggers_ = triggers_of(shortcuts.get());
            if (self.changed_) self.changed_();
            return;
        }
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* id = nullptr;
        g_variant_get_child(parameters, 1, "&s", &id);
        // Bound by the desktop and still wanted here: a removal may not be
        // answered yet.
        auto found = self.wanted_.find(id);
        if (self.bound_.count(id) == 0 || found == self.wanted_.end() || !found->second.handler) return;
        // The handler may change the shortcuts; it runs on a copy.
        Handler handler = found->second.handler;
        handler(name == "Deactivated");
    }

    GDBusConnection* bus_;
    Options options_;
    std::string handle_;
    unsigned tokens_ = 0;
    std::vector<guint> subscriptions_;
    Bindings wanted_;  // asked for by the program
    Bindings bound_;   // bound by the desktop, as it last answered
    bool rebind_ = false;
    std::map<std::string, std::string> triggers_;
    std::function<void()> changed_;
    std::function<void()> ready_;
    std::function<void(const tl::expected<void, Error>&)> answered_;
    std::unique_ptr<portal::Request> pending_;
    std::optional<Error> gave_up_;  // the session never opened
    GCancellable* stop_ = g_cancellable_new();  // ends the calls of a session that is gone
    bool checking_ = false;  // the portal's version is asked for
    guint watch_ = 0;
    guint retry_ = 0;
    int attempts_ = 0;
    static constexpr int kAttempts = 6;
    static constexpr guint kRetrySeconds = 5;
};

tl::expected<std::string, Error> portal_trigger(const std::string& combination) {
    auto parsed = x11::parse_key_combination(combination);
    if (!parsed) return tl::unexpected(parsed.error());
    std::string trigger;
    const std::pair<unsigned int, const char*> modifiers[] = {
        {ControlMask, "CTRL"}, {Mod1Mask, "ALT"}, {ShiftMask, "SHIFT"}, {Mod4Mask, "LOGO"}};
    for (const auto& [mask, word] : modifiers) {
        if ((parsed->modifiers & mask) != 0) trigger += fmt::format("{}+", word);
    }
    // The portal names keys by their XKB symbol on a US layout: the last word
    // of the text, as the settings store it ("Space", "D", "ArrowUp").
    std::string word = combination.substr(combination.rfind('+') + 1);
    if (word.rfind("Arrow", 0) == 0) word.erase(0, 5);
    std::string lowered = word;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    KeySym symbol = XStringToKeysym(lowered.c_str());
    if (symbol == NoSymbol) symbol = XStringToKeysym(word.c_str());
    const char* key = symbol == NoSymbol ? nullptr : XKeysymToString(symbol);
    if (key == nullptr) return tl::unexpected(Error{fmt::format("{} has no key name", combination)});
    return trigger + key;
}

tl::expected<std::unique_ptr<PortalGlobalShortcuts>, Error> PortalGlobalShortcuts::connect(Options options) {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr error(raw);
    if (bus == nullptr) return tl::unexpected(Error{fmt::format("no session bus: {}", error->message)});
    auto session = std::make_unique<Session>(bus, std::move(options));
    session->start();
    return std::unique_ptr<PortalGlobalShortcuts>(new PortalGlobalShortcuts(std::move(session)));
}

PortalGlobalShortcuts::PortalGlobalShortcuts(std::unique_ptr<Session> session) : session_(std::move(session)) {}

PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

tl::expected<void, Error> PortalGlobalShortcuts::register_shortcut(const std::string& combination, Handler handler) {
    return session_->add(combination, std::move(handler));
}

tl::expected<void, Error> PortalGlobalShortcuts::unregister_shortcut(const std::string& combination) {
    return session_->remove(combination);
}

std::optional<std::string> PortalGlobalShortcuts::trigger_description(const std::string& combination) const {
    return session_->trigger_description(combination);
}

void PortalGlobalShortcuts::on_triggers_changed(std::function<void()> changed) {
    session_->on_triggers_changed(std::move(changed));
}

bool PortalGlobalShortcuts::gave_up() const { return session_->gave_up(); }

bool PortalGlobalShortcuts::ready() const { return session_->opened(); }

void PortalGlobalShortcuts::on_ready(std::function<void()> ready) { session_->on_ready(std::move(ready)); }

void PortalGlobalShortcuts::on_answered(std::function<void(const tl::expected<void, Error>&)> answered) {
    session_->on_answered(std::move(answered));
}

bool PortalGlobalShortcuts::settled() const { return session_->settled(); }

}  // namespace desktop
