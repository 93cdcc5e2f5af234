#pragma once

// The program's own shell on the test display: its window, page, command
// list and platform, started by the program's setup over temporary folders.
// Only the permissions, the login item, the key store and the file dialog are
// stand-ins; settings, history, models and shortcuts are the real ones.

#include "fake_login_item.hpp"
#include "voxlane_app_testing/services.hpp"

#include "glue/quit.hpp"
#include "commands/groups.hpp"
#include "dictation/state.hpp"
#include "main/program.hpp"
#include "main/setup.hpp"
#include "shell/shell.hpp"

#include <desktop/gtk_app.hpp>
#include <desktop/file_dialog.hpp>
#include <support/status_notifier_watcher.hpp>
#include <voxlane_history/testing/fakes.hpp>
#include <voxlane_permissions/testing/fakes.hpp>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#ifndef APP_SCREENSHOT_DIR
#define APP_SCREENSHOT_DIR "."
#endif

namespace voxlane::testing {

// Iterates the main context until the condition holds or the time is up.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
    return true;
}

// Helpers put in front of every script run in the page: waiting by polling,
// finding controls by their visible name, typing into a field.
inline constexpr const char* page_helpers = R"js(
const until = async (what, test, ms = 45000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
const named = (selector, name) => [...document.querySelectorAll(selector)].find(
  (e) => e.textContent.replace(/\s+/g, ' ').trim() === name || e.getAttribute('aria-label') === name);
const click = async (name, selector = 'button') => {
  const control = await until('an enabled "' + name + '"', () => {
    const c = named(selector, name);
    return c && !c.disabled ? c : null;
  });
  control.click();
};
const shows = (text) => document.body.innerText.includes(text);
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const type = (input, text) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
)js";

// The onboarding from its first step not yet done through the microphone's
// (the request grants it) to the accessibility step, which has nothing to
// allow; and the model step choosing the user's own file.
inline constexpr const char* onboarding_to_accessibility = R"js(
  await until('the onboarding', () => document.querySelector('#onb-title'));
  if (shows('Dictate into any app')) await click('Continue');
  await until('the microphone step', () => shows('Allow the microphone'));
  await click('Allow microphone');
  await until('the microphone allowed', () => shows('Microphone allowed'));
  await click('Continue');
  await until('the accessibility step', () => shows('Let voxlane paste for you'));
  // X11 needs no grant; a wlroots compositor types through its own keyboard.
  await until('the paste method', () => shows('Nothing to allow: voxlane can paste') ||
                                        shows("Through the compositor's virtual keyboard"));
)js";
inline constexpr const char* onboarding_own_model = R"js(
  await click('Use own file…');
  const ready = await until('the own model loaded', () => document.querySelector('.onboarding-content .onboarding-check.onboarding-ok'), 90000);
)js";

// The file dialog a person answers: here the test, through `chosen`.
class AnsweringDialog final : public desktop::FileDialog {
public:
    explicit AnsweringDialog(const std::optional<std::string>* chosen) : chosen_(chosen) {}
    std::optional<std::string> pick_file(const std::string&, const desktop::FileFilter&, const std::string&) override {
        return *chosen_;
    }

private:
    const std::optional<std::string>* chosen_;
};

// The test's session bus (scripts/test starts one), for a panel of the
// test's own: new connections to it.
struct SessionBus {
    GDBusConnection* connect() const {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address == nullptr) return nullptr;
        return g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
};

class ProgramShell : public ::testing::Test {
protected:
    void SetUp() override {
        if (session == desktop::SessionKind::X11 && std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
        }
        // A panel that shows tray icons, as most desktops have; tests of
        // desktops without one end it before the start.
        panel = std::make_unique<desktop::testing::StatusNotifierWatcher>(session_bus, true);
        if (!panel->running()) panel.reset();
        // Everything the shell writes beside our folders (tray icons, the
        // web view's caches) goes into the temporary home. Set before GTK
        // starts any thread.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const auto folder = dir.path() / "home" / name;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            setenv(name, folder.c_str(), 1);
        }
        desktop::Platform platform = main::program_platform(session);
        platform.make_file_dialog = [this](desktop::App&) -> std::unique_ptr<desktop::FileDialog> {
            return std::make_unique<AnsweringDialog>(&chosen_file);
        };
        auto made = desktop::GtkApp::create(main::program_config(voxlane_page()), std::move(platform));
        if (!made) GTEST_SKIP() << "cannot start GTK: " << made.error().message;
        app = std::move(*made);
        desktop::App& shell_app = *app;
        app->set_command_handler([&shell_app](desktop::Invocation call) { return commands::invoke_handler(shell_app, call); });
        app->set_window_event_hook(&shell::on_window_event);
        app->set_run_event_hook(&shell::on_run_event);
        app->set_page_loaded_hook([this](std::string_view) { ++loads; });
    }

    void TearDown() override {
        if (!app) return;
        glue::stop_services(*app);
        const bool wired = app->state<dictation::HotkeyState>() != nullptr;
        app.reset();
        panel.reset();
        // Dropping the shell drops the last feeds; the dictation worker must
        // have ended before the next test's shell starts.
        if (wired) {
            EXPECT_TRUE(log.wait_for("hotkey: dictation worker stopped"));
        }
    }

    std::filesystem::path config_dir() const { return dir.path() / "config"; }
    std::filesystem::path data_dir() const { return dir.path() / "data"; }

    main::Parts parts() {
        main::Parts p;
        p.config_dir = config_dir();
        p.data_dir = data_dir();
        p.locale = "en_GB.UTF-8";
        p.history.keys = std::make_shared<voxlane_history::testing::FakeKeyStore>();
        p.history.engine = std::make_shared<voxlane_history::testing::FakeSpeechEngine>();
        p.permissions = std::make_unique<voxlane_permissions::testing::FakePermissions>(permissions);
        p.login = login_item ? login_item : std::make_shared<FakeLoginItem>();
        return p;
    }

    // Runs the program's setup and waits for it and, when the window shows,
    // for the page (a hidden window has none until it is shown).
    void start() {
        std::optional<tl::expected<void, desktop::Error>> done;
        app->start([this, &done](desktop::App& a) {
            done = main::setup(a, parts());
            return *done;
        });
        ASSERT_TRUE(spin_until([&] { return done.has_value() && (loads > 0 || !app->window("main")->is_visible()); },
                               std::chrono::seconds(60)))
            << "setup or the page did not finish";
        ASSERT_TRUE(*done) << done->error().message;
    }

    // Runs a function body in the page after the helpers; answers its result
    // as JSON text, or the error.
    std::string page(const std::string& body) {
        std::optional<tl::expected<std::string, desktop::Error>> result;
        app->evaluate_script("main", std::string(page_helpers) + body,
                             [&](tl::expected<std::string, desktop::Error> value) { result = std::move(value); });
        if (!spin_until([&] { return result.has_value(); }, std::chrono::seconds(120))) return "<timeout>";
        if (!*result) return "<error: " + result->error().message + ">";
        return **result;
    }

    // The shown window that hosts the page (the tray may add a window of
    // its own, titled after the program as well).
    GtkWindow* main_window() const {
        GtkWindow* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
            GtkWidget* window = GTK_WIDGET(it->data);
            GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
            if (gtk_widget_get_visible(window) && child != nullptr &&
                std::string_view(G_OBJECT_TYPE_NAME(child)) == "WebKitWebView") {
                found = GTK_WINDOW(window);
            }
        }
        g_list_free(windows);
        return found;
    }

    // Saves the visible window as <name>.png in the build folder, once the
    // page has painted.
    void screenshot(const std::string& name) {
        ASSERT_EQ(page("await painted(); return 0;"), "0");
        spin_until([] { return false; }, std::chrono::milliseconds(200));
        GtkWindow* window = main_window();
        ASSERT_NE(window, nullptr) << "the window is not shown";
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(window)), 0, 0, width, height);
        ASSERT_NE(shot, nullptr);
        const auto path = std::filesystem::path(APP_SCREENSHOT_DIR) / (name + ".png");
        EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
        g_object_unref(shot);
    }

    // A first start: the microphone not yet asked for, which the request
    // grants; the voice-activity model on disk as an earlier start fetched
    // it, so loading a model reaches for no network.
    void first_start() {
        using voxlane_permissions::permission::Permission;
        using voxlane_permissions::permission::PermissionState;
        permissions.set(Permission::Microphone, PermissionState::NotDetermined);
        permissions.state().after_request[static_cast<std::size_t>(Permission::Microphone)] = PermissionState::Granted;
        std::filesystem::create_directories(data_dir() / "models");
        std::filesystem::copy_file(std::filesystem::path(VOXLANE_TESTDATA_DIR) / "for-tests-silero-v6.2.0-ggml.bin",
                                   data_dir() / "models" / "ggml-silero-v6.2.0.bin");
    }

    nlohmann::json settings_file() const {
        std::ifstream in(config_dir() / "settings.json");
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str());
    }

    // The session the shell runs as; a test on a Wayland compositor sets it
    // and the display's environment before the set-up.
    desktop::SessionKind session = desktop::SessionKind::X11;
    LogCapture log{{"voxlane", "voxlane::history", "voxlane::hotkey::worker", "voxlane::onboarding::commands",
                    "voxlane::tray"}};
    TempDir dir;
    SessionBus session_bus;
    // None where the test's session bus is missing.
    std::unique_ptr<desktop::testing::StatusNotifierWatcher> panel;
    std::unique_ptr<desktop::GtkApp> app;
    // The login item the setup gets; a fake when none is set.
    std::shared_ptr<login::LoginItem> login_item;
    // What the file dialog answers, as the file URI the system's dialog gives.
    std::optional<std::string> chosen_file;
    // Shares its state with the copy the setup receives.
    voxlane_permissions::testing::FakePermissions permissions;
    int loads = 0;
};

}  // namespace voxlane::testing
