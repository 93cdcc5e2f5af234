// The key store over the Secret Service (libsecret).

#include "voxlane_history/system_key.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace voxlane_history::system_key {

struct SystemKeyStore::Service {
    SecretService* service = nullptr;
    ~Service() {
        if (service != nullptr) g_object_unref(service);
    }
};

namespace {

constexpr const char* account = "voxlane";

// D-Bus waits 25 s for an answer by default: a Secret Service that owns its
// name but does not answer, or one being started that never comes, would
// hold every caller that long. Calls to the service give up much sooner
// (waiting for a person at an unlock prompt is not such a call).
constexpr std::chrono::seconds answer_time{5};
constexpr const char* no_answer = "the Secret Service did not answer within 5 seconds";

// Cancels its cancellable once the time is up, from a thread of its own (a
// blocking libsecret call runs a main loop of its own, out of our reach), or
// as soon as `stop` is cancelled.
class Deadline {
public:
    Deadline(std::chrono::milliseconds after, GCancellable* stop)
        : cancellable_(g_cancellable_new()), stop_(stop), timer_([this, after] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, after, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
          }) {
        // Runs at once when `stop` is already cancelled.
        stop_handler_ = g_cancellable_connect(stop_, G_CALLBACK(cancel_other), cancellable_, nullptr);
    }
    ~Deadline() {
        if (stop_handler_ != 0) g_cancellable_disconnect(stop_, stop_handler_);
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        timer_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

private:
    static void cancel_other(GCancellable*, gpointer other) { g_cancellable_cancel(G_CANCELLABLE(other)); }

    GCancellable* cancellable_;
    GCancellable* stop_;
    gulong stop_handler_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread timer_;  // last: it uses the members above
};

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "com.velkorin.voxlane.Secret";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error != nullptr) g_error_free(error);
    }
};

Failure stopped() { return {Failure::Kind::Platform, "the key store's calls were cancelled: the program is ending", {}, 0}; }

Failure failure_of(const GError* error, const Cancel& cancel) {
    if (error == nullptr) return {Failure::Kind::Platform, "unknown error", {}, 0};
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        // A dismissed prompt ends the call as cancelled too.
        if (cancel.cancelled()) return stopped();
        return {Failure::Kind::Platform, no_answer, {}, 0};
    }
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) return {Failure::Kind::NoAccess, {}, {}, 0};
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return {Failure::Kind::NoEntry, {}, {}, 0};
    }
    if (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_ACCESS_DENIED) {
        return {Failure::Kind::NoAccess, {}, {}, 0};
    }
    return {Failure::Kind::Platform, error->message != nullptr ? error->message : "unknown error", {}, 0};
}

// The attributes naming one secret; the strings must outlive the table.
struct Attributes {
    std::string name;
    GHashTable* table;
    explicit Attributes(std::string_view n) : name(n), table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), name.data());
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

}  // namespace

struct Cancel::State {
    GCancellable* cancellable = g_cancellable_new();
    State() = default;
    ~State() { g_object_unref(cancellable); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Cancel::Cancel() : state_(std::make_shared<State>()) {}
void Cancel::cancel() const { g_cancellable_cancel(state_->cancellable); }
bool Cancel::cancelled() const { return g_cancellable_is_cancelled(state_->cancellable) != FALSE; }

SystemKeyStore::SystemKeyStore(std::unique_ptr<Service> service, Cancel cancel)
    : service_(std::move(service)), cancel_(std::move(cancel)) {}
SystemKeyStore::~SystemKeyStore() = default;

tl::expected<std::shared_ptr<SystemKeyStore>, key::KeyStoreError> SystemKeyStore::create(Cancel cancel) {
    if (cancel.cancelled()) return tl::unexpected(map_error(stopped()));
    ErrorGuard error;
    SecretService* service = nullptr;
    {
        const Deadline deadline(answer_time, cancel.state()->cancellable);
        service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error.error);
    }
    if (service == nullptr) return tl::unexpected(map_error(failure_of(error.error, cancel)));
    // Later calls on the service's own interface: each a short wait too.
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service),
                                     static_cast<gint>(std::chrono::milliseconds(answer_time).count()));
    auto holder = std::make_unique<Service>();
    holder->service = service;
    return std::make_shared<SystemKeyStore>(std::move(holder), std::move(cancel));
}

tl::expected<SecureBytes, key::KeyStoreError> SystemKeyStore::get(std::string_view name) {
    if (cancel_.cancelled()) return tl::unexpected(map_error(stopped()));
    Attributes attributes(name);
    ErrorGuard error;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(service_->service, schema(), attributes.table, flags, cancel_.state()->cancellable, &error.error);
    if (error.error != nullptr) return tl::unexpected(map_error(failure_of(error.error, cancel_)));
    struct ListGuard {
        GList* list;
        ~ListGuard() { g_list_free_full(list, g_object_unref); }
    } guard{items};
    const guint count = g_list_length(items);
    if (count == 0) return tl::unexpected(map_error({Failure::Kind::NoEntry, {}, {}, 0}));
    if (count > 1) return tl::unexpected(map_error({Failure::Kind::Ambiguous, {}, {}, count}));
    auto* item = static_cast<SecretItem*>(items->data);
    // A locked item is a refusal, never a missing one.
    if (secret_item_get_locked(item)) return tl::unexpected(map_error({Failure::Kind::NoAccess, {}, {}, 0}));
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return tl::unexpected(map_error({Failure::Kind::NoAccess, {}, {}, 0}));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecureBytes out(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    secret_value_unref(value);
    return out;
}

tl::expected<void, key::KeyStoreError> SystemKeyStore::set(std::string_view name, std::span<const std::uint8_t> secret) {
    if (cancel_.cancelled()) return tl::unexpected(map_error(stopped()));
    Attributes attributes(name);
    ErrorGuard error;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    const std::string label = "Voxlane " + attributes.name;
    const gboolean stored = secret_service_store_sync(service_->service, schema(), attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancel_.state()->cancellable,
                                                      &error.error);
    secret_value_unref(value);
    if (!stored) return tl::unexpected(map_error(failure_of(error.error, cancel_)));
    return {};
}

tl::expected<void, key::KeyStoreError> SystemKeyStore::remove(std::string_view name) {
    if (cancel_.cancelled()) return tl::unexpected(map_error(stopped()));
    Attributes attributes(name);
    ErrorGuard error;
    // Clearing passes over locked items as if they were not there; they are
    // unlocked first, and one that stays locked is a refusal.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    GList* items = secret_service_search_sync(service_->service, schema(), attributes.table, flags, cancel_.state()->cancellable, &error.error);
    if (error.error != nullptr) return tl::unexpected(map_error(failure_of(error.error, cancel_)));
    bool locked = false;
    for (GList* it = items; it != nullptr; it = it->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(it->data))) locked = true;
    }
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (!found) return tl::unexpected(map_error({Failure::Kind::NoEntry, {}, {}, 0}));
    if (locked) return tl::unexpected(map_error({Failure::Kind::NoAccess, {}, {}, 0}));
    const gboolean removed =
        secret_service_clear_sync(service_->service, schema(), attributes.table, cancel_.state()->cancellable, &error.error);
    if (error.error != nullptr) return tl::unexpected(map_error(failure_of(error.error, cancel_)));
    if (!removed) return tl::unexpected(map_error({Failure::Kind::NoEntry, {}, {}, 0}));
    return {};
}

}  // namespace voxlane_history::system_key
