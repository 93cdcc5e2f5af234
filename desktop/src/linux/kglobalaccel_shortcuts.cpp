#include "desktop/linux/kglobalaccel_shortcuts.hpp"

#include <voxlane_base/log.hpp>

#include <fmt/format.h>
#include <gio/gio.h>

#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

namespace {

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";

// setShortcut's flags: the action is there now; the keys given replace the
// ones the service stored for it from an earlier run.
constexpr guint32 kSetPresent = 2;
constexpr guint32 kNoAutoloading = 4;

std::shared_ptr<spdlog::logger> logger() { return voxlane_base::log::module_logger("desktop::shortcuts"); }

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The service's action id: component, action, and their names for people.
GVariant* action_id(const std::string& component, const std::string& action, const std::string& component_name,
                    const std::string& action_name) {
    const gchar* parts[] = {component.c_str(), action.c_str(), component_name.c_str(), action_name.c_str()};
    return g_variant_new_strv(parts, 4);
}

std::vector<int> keys_of(GVariant* keys) {
    std::vector<int> out;
    if (keys == nullptr || !g_variant_is_of_type(keys, G_VARIANT_TYPE("ai"))) return out;
    gsize count = 0;
    const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(keys, &count, sizeof(gint32)));
    out.assign(values, values + count);
    return out;
}

// The first key the service holds for an action, in its words.
std::optional<std::string> first_key_text(const std::vector<int>& keys) {
    for (int key : keys) {
        if (key != 0) return qt_key_text(key);
    }
    return std::nullopt;
}

// The first key sequence of a list (a(ai), each up to four keys in a row),
// as Qt writes it: "Ctrl+Alt+J", or "Ctrl+K, Ctrl+J" for keys in a row.
std::optional<std::string> first_sequence_text(GVariant* sequences) {
    if (g_variant_n_children(sequences) == 0) return std::nullopt;
    VariantPtr first(g_variant_get_child_value(sequences, 0));
    VariantPtr keys(g_variant_get_child_value(first.get(), 0));
    std::string text;
    for (int key : keys_of(keys.get())) {
        if (key == 0) continue;
        auto word = qt_key_text(key);
        if (!word) return std::nullopt;
        text += (text.empty() ? "" : ", ") + *word;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

bool bus_says(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type,
              const std::function<bool(GVariant*)>& read) {
    VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, parameters,
                                                 G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                 nullptr));
    return reply && read(reply.get());
}

}  // namespace

// Every call is sent without waiting and answered on the main loop. An
// answer that arrives after its combination was removed (or removed and
// registered again) is stale and dropped.
class KGlobalAccelShortcuts::Session {
public:
    Session(GDBusConnection* bus, Options options)
        : bus_(bus), options_(std::move(options)), cancel_(g_cancellable_new()) {
        for (const char* signal : {"globalShortcutPressed", "globalShortcutReleased"}) {
            subscriptions_.push_back(g_dbus_connection_signal_subscribe(
                bus_, kService, kComponentInterface, signal, nullptr, options_.component.c_str(),
                G_DBUS_SIGNAL_FLAGS_NONE, &Session::on_key, this, nullptr));
        }
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus_, kService, kInterface, "yourShortcutsChanged", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &Session::on_changed_by_user, this, nullptr));
        // A service that restarts has forgotten that we are here: its keys
        // no longer reach us until we register again.
        watch_ = g_bus_watch_name_on_connection(bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, &Session::on_appeared,
                                                &Session::on_vanished, this, nullptr);
    }

    ~Session() {
        g_bus_unwatch_name(watch_);
        g_cancellable_cancel(cancel_);
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
        // The desktop keeps the keys for the program, as it does for its own
        // programs that quit, but stops taking them from other windows.
        // No answer is awaited: the program is on its way out.
        for (const auto& [combination, binding] : bindings_) {
            g_dbus_connection_call(bus_, kService, kPath, kInterface, "setInactive",
                                   g_variant_new("(@as)", id_of(combination)), nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        }
        if (!bindings_.empty()) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        g_object_unref(cancel_);
        g_object_unref(bus_);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    tl::expected<void, Error> add(const std::string& combination, Handler handler) {
        refused_.erase(combination);
        if (bindings_.count(combination) != 0) {
            return tl::unexpected(Error{fmt::format("{} is already registered", combination)});
        }
        auto key = qt_key_code(combination);
        if (!key) return tl::unexpected(key.error());
        const unsigned generation = ++generations_;
        bindings_[combination] = Binding{*key, std::move(handler), generation, std::nullopt};
        ++waiting_;
        // One connection keeps the order: the action exists before its keys are set.
        call("doRegister", g_variant_new("(@as)", id_of(combination)), nullptr, nullptr);
        // Keys the user gave the action in the desktop's settings stay, as
        // the status tells the user to change it there; a new action, or one
        // stored without keys, gets the combination.
        set_keys(combination, *key, kSetPresent, generation);
        return {};
    }

    tl::expected<void, Error> remove(const std::string& combination) {
        auto found = bindings_.find(combination);
        // Refused by the service: no longer wanted either.
        if (found == bindings_.end() && refused_.erase(combination) != 0) return {};
        if (found == bindings_.end()) return tl::unexpected(Error{fmt::format("{} is not registered", combination)});
        const bool had_trigger = found->second.trigger.has_value();
        bindings_.erase(found);
        unregister(combination);
        if (had_trigger && changed_) changed_();
        return {};
    }

    std::optional<std::string> trigger_description(const std::string& combination) const {
        auto found = bindings_.find(combination);
        if (found == bindings_.end()) return std::nullopt;
        return found->second.trigger;
    }

    std::optional<Error> refusal(const std::string& combination) const {
        auto found = refused_.find(combination);
        if (found == refused_.end()) return std::nullopt;
        return found->second;
    }

    void on_triggers_changed(std::function<void()> changed) { changed_ = std::move(changed); }
    void on_answered(std::function<void(const tl::expected<void, Error>&)> answered) { answered_ = std::move(answered); }
    bool settled() const { return waiting_ == 0; }

private:
    struct Binding {
        int key;
        Handler handler;
        unsigned generation;
        std::optional<std::string> trigger;
    };

    // What a setShortcut answer belongs to.
    struct Answer {
        Session* session;
        std::string combination;
        unsigned generation;
        guint32 flags;
    };

    void set_keys(const std::string& combination, int key, guint32 flags, unsigned generation) {
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
        g_variant_builder_add(&keys, "i", key);
        call("setShortcut", g_variant_new("(@asaiu)", id_of(combination), &keys, flags), G_VARIANT_TYPE("(ai)"),
             std::make_unique<Answer>(Answer{this, combination, generation, flags}).release());
    }

    GVariant* id_of(const std::string& combination) const {
        const std::string name = options_.describe ? options_.describe(combination) : combination;
        return action_id(options_.component, combination, options_.component_name, name);
    }

    // `answer` (released from its owner) goes with the call to on_set, which
    // takes it back; null for calls whose failure is only logged.
    void call(const char* method, GVariant* parameters, const GVariantType* reply, Answer* answer) {
        auto* what = answer != nullptr ? static_cast<gpointer>(answer) : const_cast<char*>(method);
        // No time limit: nothing waits for the answer, and a service the bus
        // is still starting is no service refusing.
        g_dbus_connection_call(bus_, kService, kPath, kInterface, method, parameters, reply, G_DBUS_CALL_FLAGS_NONE,
                               G_MAXINT, answer != nullptr ? cancel_ : nullptr,
                               answer != nullptr ? &Session::on_set : &Session::on_done, what);
    }

    void unregister(const std::string& combination) {
        call("unregister", g_variant_new("(ss)", options_.component.c_str(), combination.c_str()), nullptr, nullptr);
    }

    static void on_done(GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (error) logger()->warn("kglobalaccel: {} failed: {}", static_cast<const char*>(data), error->message);
    }

    static void on_set(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        // The session is gone.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        answer->session->answered(*answer, reply.get(), error.get());
    }

    void answered(const Answer& answer, GVariant* reply, const GError* error) {
        auto found = bindings_.find(answer.combination);
        if (found == bindings_.end() || found->second.generation != answer.generation) {
            --waiting_;
            return;
        }
        Binding& binding = found->second;
        std::vector<int> keys;
        if (reply != nullptr) {
            VariantPtr list(g_variant_get_child_value(reply, 0));
            keys = keys_of(list.get());
        }
        bool bound = false;
        for (int key : keys) bound = bound || key != 0;
        // Stored without keys: the combination itself, in place of the stored nothing.
        if (error == nullptr && !bound && (answer.flags & kNoAutoloading) == 0) {
            return set_keys(answer.combination, binding.key, kSetPresent | kNoAutoloading, answer.generation);
        }
        --waiting_;
        tl::expected<void, Error> outcome;
        if (error != nullptr) {
            outcome = tl::unexpected(Error{fmt::format("KDE's shortcut service did not bind {}: {}", answer.combination,
                                                       error->message)});
        } else if (!bound) {
            // The service leaves out keys another action holds.
            outcome = tl::unexpected(Error{fmt::format("{} is already registered by another program", answer.combination)});
        }
        if (outcome) {
            binding.trigger = first_key_text(keys);
            if (binding.trigger != qt_key_text(binding.key)) {
                logger()->info("global shortcuts: {} is bound to {}, as set in the desktop's settings", answer.combination,
                               binding.trigger.value_or("keys without a name here"));
            }
        } else {
            logger()->warn("global shortcuts: {}", outcome.error());
            refused_[answer.combination] = outcome.error();
            bindings_.erase(found);
            // Nothing of it stays in the desktop's shortcut settings.
            if (error == nullptr) unregister(answer.combination);
        }
        if (answered_) answered_(outcome);
        if (changed_) changed_();
    }

    static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto& self = *static_cast<Session*>(data);
        const bool restarted = !self.owner_.empty() && self.owner_ != owner;
        self.owner_ = owner;
        if (!restarted && !self.lost_) return;
        self.lost_ = false;
        if (self.bindings_.empty()) return;
        logger()->info("kglobalaccel: the shortcut service is back, binding again");
        for (auto& [combination, binding] : self.bindings_) {
            binding.trigger.reset();
            binding.generation = ++self.generations_;
            ++self.waiting_;
            self.call("doRegister", g_variant_new("(@as)", self.id_of(combination)), nullptr, nullptr);
            self.set_keys(combination, binding.key, kSetPresent, binding.generation);
        }
    }

    // Until it is back nothing is bound: what it confirmed is forgotten, and
    // answers still under way are dropped.
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<Session*>(data);
        // Not up yet at the start: the first call starts it.
        if (self.owner_.empty()) return;
        self.owner_.clear();
        self.lost_ = true;
        if (self.bindings_.empty()) return;
        logger()->warn("kglobalaccel: the shortcut service is gone; the shortcuts are not bound until it is back");
        for (auto& [combination, binding] : self.bindings_) {
            binding.trigger.reset();
            binding.generation = ++self.generations_;
        }
        if (self.changed_) self.changed_();
    }

    static void on_key(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer data) {
        auto& self = *static_cast<Session*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return;
        const gchar* component = nullptr;
        const gchar* action = nullptr;
        gint64 timestamp = 0;
        g_variant_get(parameters, "(&s&sx)", &component, &action, &timestamp);
        if (self.options_.component != component) return;
        auto found = self.bindings_.find(action);
        if (found == self.bindings_.end() || !found->second.handler) return;
        // The handler may change the shortcuts; it runs on a copy.
        Handler handler = found->second.handler;
        handler(std::string_view(signal) == "globalShortcutReleased");
    }

    // The user gave one of our actions other keys in the desktop's settings:
    // presses still come for the action, under the new keys.
    static void on_changed_by_user(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data) {
        auto& self = *static_cast<Session*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(asa(ai))"))) return;
        VariantPtr id(g_variant_get_child_value(parameters, 0));
        VariantPtr keys(g_variant_get_child_value(parameters, 1));
        gsize parts = 0;
        const gchar** strings = g_variant_get_strv(id.get(), &parts);
        const bool ours = parts >= 2 && self.options_.component == strings[0];
        const std::string action = parts >= 2 ? strings[1] : "";
        g_free(static_cast<gpointer>(strings));
        if (!ours) return;
        auto found = self.bindings_.find(action);
        if (found == self.bindings_.end()) return;
        found->second.trigger = first_sequence_text(keys.get());
        logger()->info("global shortcuts: {} was changed in the desktop's settings to {}", action,
                       found->second.trigger.value_or("nothing"));
        if (self.changed_) self.changed_();
    }

    GDBusConnection* bus_;
    Options options_;
    GCancellable* cancel_;
    std::vector<guint> subscriptions_;
    std::map<std::string, Binding> bindings_;  // by combination, which is also the action's id
    std::map<std::string, Error> refused_;     // registered, then refused by the service
    unsigned generations_ = 0;
    int waiting_ = 0;
    std::function<void()> changed_;
    std::function<void(const tl::expected<void, Error>&)> answered_;
    guint watch_ = 0;
    std::string owner_;  // the service's unique name on the bus, while it is there
    bool lost_ = false;  // it went away after it had been there
};

tl::expected<std::unique_ptr<KGlobalAccelShortcuts>, Error> KGlobalAccelShortcuts::connect(Options options) {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr error(raw);
    if (bus == nullptr) return tl::unexpected(Error{fmt::format("no session bus: {}", error->message)});
    return std::unique_ptr<KGlobalAccelShortcuts>(
        new KGlobalAccelShortcuts(std::make_unique<Session>(bus, std::move(options))));
}

KGlobalAccelShortcuts::KGlobalAccelShortcuts(std::unique_ptr<Session> session) : session_(std::move(session)) {}

KGlobalAccelShortcuts::~KGlobalAccelShortcuts() = default;

tl::expected<void, Error> KGlobalAccelShortcuts::register_shortcut(const std::string& combination, Handler handler) {
    return session_->add(combination, std::move(handler));
}

tl::expected<void, Error> KGlobalAccelShortcuts::unregister_shortcut(const std::string& combination) {
    return session_->remove(combination);
}

std::optional<std::string> KGlobalAccelShortcuts::trigger_description(const std::string& combination) const {
    return session_->trigger_description(combination);
}

std::optional<Error> KGlobalAccelShortcuts::refusal(const std::string& combination) const {
    return session_->refusal(combination);
}

void KGlobalAccelShortcuts::on_triggers_changed(std::function<void()> changed) {
    session_->on_triggers_changed(std::move(changed));
}

void KGlobalAccelShortcuts::on_answered(std::function<void(const tl::expected<void, Error>&)> answered) {
    session_->on_answered(std::move(answered));
}

bool KGlobalAccelShortcuts::settled() const { return session_->settled(); }

bool kglobalaccel_available() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    const bool running = bus_says(bus, "NameHasOwner", g_variant_new("(s)", kService), "(b)", [](GVariant* reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        return owned != FALSE;
    });
    const bool startable = running || bus_says(bus, "ListActivatableNames", nullptr, "(as)", [](GVariant* reply) {
        VariantPtr names(g_variant_get_child_value(reply, 0));
        gsize count = 0;
        const gchar** strings = g_variant_get_strv(names.get(), &count);
        bool found = false;
        for (gsize i = 0; i < count && !found; ++i) found = std::string_view(strings[i]) == kService;
        g_free(static_cast<gpointer>(strings));
        return found;
    });
    g_object_unref(bus);
    return startable;
}

}  // namespace desktop
