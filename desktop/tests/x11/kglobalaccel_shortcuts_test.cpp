// KDE's real shortcut service (kglobalaccel5, which grabs the keys on X11)
// on a bus of the test's own, pressed with XTest on the test display.
#include "desktop/linux/kglobalaccel_shortcuts.hpp"

#include "../support/kglobalaccel_daemon.hpp"
#include "../support/private_bus.hpp"
#include "main_loop.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOurs = "com.velkorin.voxlane";

GVariant* call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply) {
    return g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", method,
                                       parameters, reply != nullptr ? G_VARIANT_TYPE(reply) : nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// The keys the service answers for an action of a component, as another
// program would set them (0 for a key it refused).
std::vector<int> set_keys(GDBusConnection* bus, const char* component, const char* action, int key, guint32 flags = 6) {
    const gchar* id[] = {component, action, component, action};
    GVariant* strv = g_variant_new_strv(id, 4);
    call(bus, "doRegister", g_variant_new("(@as)", g_variant_ref_sink(strv)), nullptr);
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&keys, "i", key);
    GVariant* reply = call(bus, "setShortcut", g_variant_new("(@asaiu)", strv, &keys, flags), "(ai)");
    g_variant_unref(strv);
    std::vector<int> out;
    if (reply == nullptr) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(ai)", &iter);
    gint32 value = 0;
    while (g_variant_iter_next(iter, "i", &value)) out.push_back(value);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
}

constexpr int kCtrlAltK = 0x04000000 | 0x08000000 | 'K';
constexpr int kCtrlAltJ = 0x04000000 | 0x08000000 | 'J';

class KGlobalAccelShortcutsX11 : public ::testing::Test {
protected:
    // One bus for the whole suite: the program's session bus is opened once
    // per process and ends it when it closes.
    static void SetUpTestSuite() {
        bus_ = std::make_unique<testing::PrivateBus>();
        if (bus_->problem().empty()) bus_->become_session_bus();
    }
    static void TearDownTestSuite() { bus_.reset(); }

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY unset); run through scripts/test";
        gchar* program = g_find_program_in_path("kglobalaccel5");
        if (program == nullptr) GTEST_SKIP() << "kglobalaccel5 is not installed (Debian: libkf5globalaccel-bin)";
        g_free(program);
        if (!bus_->problem().empty()) GTEST_SKIP() << "no private D-Bus daemon: " << bus_->problem();
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) GTEST_SKIP() << "cannot open the X display";
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTEST";

        client_ = bus_->connect();
        ASSERT_NE(client_, nullptr);
        daemon_ = std::make_unique<testing::KGlobalAccelDaemon>(bus_->address());
        ASSERT_EQ(daemon_->problem(), "");
        // Generous: a Qt program starts slowly on busy cores.
        ASSERT_TRUE(testing::run_loop_until([this] { return service_up(); }, 30s)) << "kglobalaccel5 did not come up";
    }

    void TearDown() override {
        shortcuts_.reset();
        daemon_.reset();
        // The next test's daemon takes the name only once this one let go.
        if (client_ != nullptr) testing::run_loop_until([this] { return !service_up(); }, 20s);
        if (client_ != nullptr) g_object_unref(client_);
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    bool service_up() { return testing::KGlobalAccelDaemon::up(client_); }

    KGlobalAccelShortcuts& open() {
        KGlobalAccelShortcuts::Options options;
        options.describe = [](const std::string& combination) { return "voxlane: " + combination; };
        auto made = KGlobalAccelShortcuts::connect(std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        shortcuts_ = std::move(*made);
        shortcuts_->on_answered([this](const tl::expected<void, Error>& answer) { answers_.push_back(answer); });
        return *shortcuts_;
    }

    // Registers and waits for the service's answer.
    void register_and_settle(const std::string& combination) {
        answers_.clear();
        ASSERT_TRUE(shortcuts_->register_shortcut(combination, recorder()));
        ASSERT_TRUE(testing::run_loop_until([this] { return shortcuts_->settled(); }, 20s));
        ASSERT_EQ(answers_.size(), 1U);
    }

    GlobalShortcuts::Handler recorder() {
        return [this](bool released) { events_.push_back(released); };
    }

    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
        XSync(display_, False);
    }

    // Presses the keys in order and lets them go in reverse.
    void press(const std::vector<KeySym>& keys) {
        for (KeySym sym : keys) key(sym, true);
        testing::run_loop_for(50ms);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
    }

    bool events_are(const std::vector<bool>& expected) {
        return testing::run_loop_until([&] { return events_ == expected; }, 10s);
    }

    static inline std::unique_ptr<testing::PrivateBus> bus_;
    GDBusConnection* client_ = nullptr;  // another program on the bus
    Display* display_ = nullptr;
    std::unique_ptr<testing::KGlobalAccelDaemon> daemon_;
    std::unique_ptr<KGlobalAccelShortcuts> shortcuts_;
    std::vector<tl::expected<void, Error>> answers_;
    std::vector<bool> events_;
};

// The service grabs what we registered: its press and its release reach
// the handler, and its trigger is what the service confirmed.
TEST_F(KGlobalAccelShortcutsX11, RegisteredCombinationsArePressedAndReleased) {
    const struct {
        const char* combination;
        std::vector<KeySym> keys;
        const char* trigger;
    } cases[] = {
        {"Ctrl+Alt+K", {XK_Control_L, XK_Alt_L, XK_k}, "Ctrl+Alt+K"},
        {"shift + F5", {XK_Shift_L, XK_F5}, "Shift+F5"},
        {"Alt+Space", {XK_Alt_L, XK_space}, "Alt+Space"},
    };
    auto& shortcuts = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combination);
        events_.clear();
        EXPECT_EQ(shortcuts.trigger_description(c.combination), std::nullopt);
        register_and_settle(c.combination);
        EXPECT_TRUE(answers_.front()) << answers_.front().error().message;
        EXPECT_EQ(shortcuts.trigger_description(c.combination), c.trigger);
        press(c.keys);
        EXPECT_TRUE(events_are({false, true})) << events_.size() << " events";
    }
}

// Held by another program: refused with the words the shortcut service
// reports as "in use", and nothing of it stays with us.
TEST_F(KGlobalAccelShortcutsX11, CombinationOfAnotherProgramIsRefused) {
    ASSERT_EQ(set_keys(client_, "org.example.other", "grab", kCtrlAltK), std::vector<int>{kCtrlAltK});
    auto& shortcuts = open();
    register_and_settle("Ctrl+Alt+K");
    ASSERT_FALSE(answers_.front());
    EXPECT_NE(answers_.front().error().message.find("already registered"), std::string::npos)
        << answers_.front().error().message;
    EXPECT_EQ(shortcuts.trigger_description("Ctrl+Alt+K"), std::nullopt);
    EXPECT_EQ(shortcuts.refusal("Ctrl+Alt+K"), answers_.front().error());
    press({XK_Control_L, XK_Alt_L, XK_k});
    testing::run_loop_for(200ms);
    EXPECT_TRUE(events_.empty());
    // Not wanted any more: the refusal is forgotten.
    EXPECT_TRUE(shortcuts.unregister_shortcut("Ctrl+Alt+K"));
    EXPECT_EQ(shortcuts.refusal("Ctrl+Alt+K"), std::nullopt);
    EXPECT_FALSE(shortcuts.unregister_shortcut("Ctrl+Alt+K"));

    // Once the other program let go, it is ours: the refusal left nothing
    // stored that would keep it from us.
    GVariant* freed = call(client_, "unregister", g_variant_new("(ss)", "org.example.other", "grab"), "(b)");
    ASSERT_NE(freed, nullptr);
    g_variant_unref(freed);
    register_and_settle("Ctrl+Alt+K");
    ASSERT_TRUE(answers_.front()) << answers_.front().error().message;
    EXPECT_EQ(shortcuts.trigger_description("Ctrl+Alt+K"), "Ctrl+Alt+K");
    EXPECT_EQ(shortcuts.refusal("Ctrl+Alt+K"), std::nullopt);
    press({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_TRUE(events_are({false, true}));

    // Registered twice here: refused at once.
    register_and_settle("Ctrl+Alt+J");
    EXPECT_TRUE(answers_.front());
    auto twice = shortcuts.register_shortcut("Ctrl+Alt+J", recorder());
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message.find("already registered"), std::string::npos);
}

// Unregistering gives the keys back: another program can take them, and
// they no longer reach us.
TEST_F(KGlobalAccelShortcutsX11, UnregisterFreesTheCombination) {
    auto& shortcuts = open();
    register_and_settle("Ctrl+Alt+K");
    ASSERT_TRUE(answers_.front());
    EXPECT_EQ(set_keys(client_, "org.example.other", "grab", kCtrlAltK), std::vector<int>{0}) << "not held by us";
    ASSERT_TRUE(shortcuts.unregister_shortcut("Ctrl+Alt+K"));
    EXPECT_EQ(shortcuts.trigger_description("Ctrl+Alt+K"), std::nullopt);
    // Our unregister goes out before the other program's call on the bus.
    testing::run_loop_for(100ms);
    EXPECT_EQ(set_keys(client_, "org.example.other", "grab", kCtrlAltK), std::vector<int>{kCtrlAltK});
    press({XK_Control_L, XK_Alt_L, XK_k});
    testing::run_loop_for(200ms);
    EXPECT_TRUE(events_.empty());
}

// The user gives our shortcut other keys in the desktop's settings, where
// the status sends them: the trigger follows, the new keys fire it, and
// they stay at the next start.
TEST_F(KGlobalAccelShortcutsX11, KeysChangedInTheDesktopStay) {
    auto& shortcuts = open();
    bool changed = false;
    shortcuts.on_triggers_changed([&changed] { changed = true; });
    register_and_settle("Ctrl+Alt+K");
    ASSERT_TRUE(answers_.front());

    changed = false;
    const gchar* id[] = {kOurs, "Ctrl+Alt+K", "voxlane", "voxlane: Ctrl+Alt+K", nullptr};
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    for (int key : {kCtrlAltJ, 0, 0, 0}) g_variant_builder_add(&keys, "i", key);
    // As the desktop's settings do it: a list of key sequences of four keys.
    GVariantBuilder sequences;
    g_variant_builder_init(&sequences, G_VARIANT_TYPE("a(ai)"));
    g_variant_builder_add(&sequences, "(@ai)", g_variant_builder_end(&keys));
    GVariant* done = call(client_, "setForeignShortcutKeys", g_variant_new("(^asa(ai))", id, &sequences), nullptr);
    ASSERT_NE(done, nullptr);
    g_variant_unref(done);
    ASSERT_TRUE(testing::run_loop_until([&changed] { return changed; }, 20s));
    EXPECT_EQ(shortcuts.trigger_description("Ctrl+Alt+K"), "Ctrl+Alt+J");
    press({XK_Control_L, XK_Alt_L, XK_j});
    EXPECT_TRUE(events_are({false, true}));

    shortcuts_.reset();
    events_.clear();
    auto& again = open();
    register_and_settle("Ctrl+Alt+K");
    ASSERT_TRUE(answers_.front()) << answers_.front().error().message;
    EXPECT_EQ(again.trigger_description("Ctrl+Alt+K"), "Ctrl+Alt+J");
    press({XK_Control_L, XK_Alt_L, XK_j});
    EXPECT_TRUE(events_are({false, true}));
}

// An action the service stored without keys (its keys were taken away, or
// a run ended before it was bound) gets the combination again.
TEST_F(KGlobalAccelShortcutsX11, ActionStoredWithoutKeysGetsTheCombination) {
    ASSERT_EQ(set_keys(client_, kOurs, "Ctrl+Alt+K", 0), std::vector<int>{0});
    auto& shortcuts = open();
    register_and_settle("Ctrl+Alt+K");
    ASSERT_TRUE(answers_.front()) << answers_.front().error().message;
    EXPECT_EQ(shortcuts.trigger_description("Ctrl+Alt+K"), "Ctrl+Alt+K");
    press({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_TRUE(events_are({false, true}));
}

// The service restarts (it crashed, or the desktop started it anew): it
// forgot our keys, so until we have bound them again nothing is bound, and
// then they fire again, with what the user set kept.
TEST_F(KGlobalAccelShortcutsX11, AServiceThatRestartsIsBoundAgain) {
    open();
    register_and_settle("Ctrl+Alt+K");
    ASSERT_TRUE(answers_.front()) << answers_.front().error().message;
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "crashed" : "ended");
        int changes = 0;
        shortcuts_->on_triggers_changed([&changes] { ++changes; });
        events_.clear();
        daemon_->stop(signal);
        ASSERT_TRUE(testing::run_loop_until([&] { return changes > 0; }, 20s)) << "the loss was never told";
        EXPECT_EQ(shortcuts_->trigger_description("Ctrl+Alt+K"), std::nullopt);
        press({XK_Control_L, XK_Alt_L, XK_k});
        testing::run_loop_for(200ms);
        EXPECT_TRUE(events_.empty());

        changes = 0;
        daemon_->start();
        ASSERT_TRUE(testing::run_loop_until([&] { return shortcuts_->trigger_description("Ctrl+Alt+K").has_value(); },
                                            30s))
            << "not bound again";
        EXPECT_EQ(shortcuts_->trigger_description("Ctrl+Alt+K"), "Ctrl+Alt+K");
        EXPECT_TRUE(shortcuts_->settled());
        EXPECT_GT(changes, 0);
        press({XK_Control_L, XK_Alt_L, XK_k});
        EXPECT_TRUE(events_are({false, true})) << events_.size() << " events";
    }
}

}  // namespace
}  // namespace desktop
