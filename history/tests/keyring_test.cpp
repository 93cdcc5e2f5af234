#include "voxlane_history/system_key.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using voxlane_history::key::KeyStoreError;
using voxlane_history::system_key::SystemKeyStore;

struct ErrorText {
    GError* error = nullptr;
    ~ErrorText() {
        if (error != nullptr) g_error_free(error);
    }
    std::string text() const { return error != nullptr ? error->message : "unknown failure"; }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, decltype(&g_object_unref)>;

// The key ring's default collection, as a proxy and as its object path.
struct DefaultCollection {
    GObjectPtr<SecretService> service{nullptr, &g_object_unref};
    GObjectPtr<SecretCollection> collection{nullptr, &g_object_unref};

    static tl::expected<DefaultCollection, std::string> open() {
        DefaultCollection found;
        ErrorText error;
        found.service.reset(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error.error));
        if (!found.service) return tl::unexpected(error.text());
        found.collection.reset(secret_collection_for_alias_sync(found.service.get(), SECRET_COLLECTION_DEFAULT,
                                                                SECRET_COLLECTION_NONE, nullptr, &error.error));
        if (!found.collection) return tl::unexpected(error.text());
        return found;
    }

    const char* path() const { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())); }

    bool lock() {
        GList* objects = g_list_append(nullptr, collection.get());
        const gint locked = secret_service_lock_sync(service.get(), objects, nullptr, nullptr, nullptr);
        g_list_free(objects);
        return locked == 1;
    }

    // Unlocking through the Secret Service asks a person; gnome-keyring's own
    // interface takes the password instead (the test key ring's is known).
    tl::expected<void, std::string> unlock(const std::string& password) const {
        ErrorText error;
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
        constexpr const char* kName = "org.freedesktop.secrets";
        constexpr const char* kPath = "/org/freedesktop/secrets";
        GVariant* opened = g_dbus_connection_call_sync(
            bus, kName, kPath, "org.freedesktop.Secret.Service", "OpenSession",
            g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error.error);
        if (opened == nullptr) return tl::unexpected(error.text());
        GVariant* output = nullptr;
        const char* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        g_variant_unref(output);
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
        GVariant* unlocked = g_dbus_connection_call_sync(
            bus, kName, kPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", path(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            &error.error);
        GVariant* closed = g_dbus_connection_call_sync(bus, kName, session, "org.freedesktop.Secret.Session",
                                                       "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                       nullptr, nullptr);
        if (closed != nullptr) g_variant_unref(closed);
        g_variant_unref(opened);
        if (unlocked == nullptr) return tl::unexpected(error.text());
        g_variant_unref(unlocked);
        return {};
    }
};

std::string test_name() { return "voxlane.history.test-" + std::to_string(getpid()); }

TEST(SystemKeyStore, StoresReadsAndDeletesBinarySecrets) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session: the keyring service did not start";
    auto store = SystemKeyStore::create();
    if (!store) GTEST_SKIP() << "no Secret Service reachable: " << voxlane_history::key::to_string(store.error());

    const std::string name = test_name();
    const std::vector<std::uint8_t> secret = {0, 1, 2, 0xff, 0, 0x80, 7};
    ASSERT_TRUE((*store)->set(name, secret));
    auto read = (*store)->get(name);
    ASSERT_TRUE(read) << voxlane_history::key::to_string(read.error());
    EXPECT_EQ(std::vector<std::uint8_t>(read->begin(), read->end()), secret);

    // Writing again replaces the secret rather than adding a second item.
    const std::vector<std::uint8_t> replaced(32, 0x5a);
    ASSERT_TRUE((*store)->set(name, replaced));
    read = (*store)->get(name);
    ASSERT_TRUE(read) << voxlane_history::key::to_string(read.error());
    EXPECT_EQ(std::vector<std::uint8_t>(read->begin(), read->end()), replaced);

    ASSERT_TRUE((*store)->remove(name));
    EXPECT_EQ((*store)->get(name).error(), KeyStoreError::not_found());
    EXPECT_EQ((*store)->remove(name).error(), KeyStoreError::not_found());
}

TEST(SystemKeyStore, ALockedItemIsRefusedNeverMissing) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session: the keyring service did not start";
    // Only the test key ring may be locked: its password unlocks it again.
    const char* password = std::getenv("VOXLANE_TEST_KEYRING_PASSWORD");
    if (password == nullptr) GTEST_SKIP() << "not the test key ring (scripts/test starts it): it would stay locked";
    auto store = SystemKeyStore::create();
    if (!store) GTEST_SKIP() << "no Secret Service reachable: " << voxlane_history::key::to_string(store.error());
    auto collection = DefaultCollection::open();
    ASSERT_TRUE(collection) << collection.error();
    // Unlocked whatever happens below, so that the next run finds it open.
    struct Relock {
        DefaultCollection& collection;
        std::string password;
        ~Relock() {
            auto unlocked = collection.unlock(password);
            EXPECT_TRUE(unlocked) << "the key ring stays locked: " << unlocked.error();
        }
    } unlock_at_end{*collection, password};
    // An earlier run that was killed may have left it locked.
    ASSERT_TRUE(collection->unlock(password));

    const std::string name = test_name();
    const std::vector<std::uint8_t> secret = {9, 8, 7};
    ASSERT_TRUE((*store)->set(name, secret));
    ASSERT_TRUE(collection->lock());
    EXPECT_EQ((*store)->get(name).error(), KeyStoreError::denied());
    EXPECT_EQ((*store)->remove(name).error(), KeyStoreError::denied());
    EXPECT_EQ((*store)->set(name, secret).error(), KeyStoreError::denied());

    auto unlocked = collection->unlock(password);
    ASSERT_TRUE(unlocked) << unlocked.error();
    auto read = (*store)->get(name);
    ASSERT_TRUE(read) << voxlane_history::key::to_string(read.error());
    EXPECT_EQ(std::vector<std::uint8_t>(read->begin(), read->end()), secret);
    EXPECT_TRUE((*store)->remove(name));
}

}  // namespace
