// The program's shell on a desktop without a tray, and with a German
// keyboard layout.
#include "program_fixture.hpp"

#include "settings/settings.hpp"
#include "status/hub.hpp"

#include <desktop/linux/indicator_tray.hpp>

#include <sstream>

namespace voxlane::testing {
namespace {

// Settings of a user who finished the onboarding, changed as given.
void earlier_settings(const std::filesystem::path& file,
                      const std::function<void(voxlane_core::config::Config&)>& change = {}) {
    auto earlier = settings::Settings::open(file, std::nullopt, std::chrono::system_clock::now());
    auto config = earlier.config();
    config.ui.onboarding_done = true;
    if (change) change(config);
    ASSERT_TRUE(earlier.update(config));
}

TEST_F(ProgramShell, WithoutATrayTheWindowShowsAtStartAndTheStatusFollowsThePanel) {
    ASSERT_NE(panel, nullptr) << "no session bus for the panel";
    // Stock GNOME: no StatusNotifier watcher, so no panel shows tray icons.
    panel.reset();
    earlier_settings(config_dir() / "settings.json");
    start();
    ASSERT_TRUE(spin_until([this] { return main_window() != nullptr; }, std::chrono::seconds(30)))
        << "the window stays hidden without a tray";
    EXPECT_TRUE(log.wait_for("tray: no panel shows tray icons"));
    EXPECT_EQ(page("await until('the frame', () => document.querySelector('.frame')); "
                   "return JSON.parse(await window.__VOXLANE__.invoke('get_status', '{}')).trayAvailable;"),
              "false");
    screenshot("program-no-tray-start");

    // A panel starts later.
    panel = std::make_unique<desktop::testing::StatusNotifierWatcher>(session_bus, true);
    ASSERT_TRUE(panel->running());
    ASSERT_TRUE(spin_until([this] { return status::snapshot(*app)->tray_available; }, std::chrono::seconds(10)));
    EXPECT_EQ(page("return JSON.parse(await window.__VOXLANE__.invoke('get_status', '{}')).trayAvailable;"), "true");

    // Closing the window: with the tray to stay in it only hides; once no
    // panel shows the tray any more it ends the program.
    std::optional<int> exit_code;
    app->set_run_event_hook([&exit_code](desktop::App& a, desktop::RunEvent& event) {
        shell::on_run_event(a, event);
        if (event.kind == desktop::RunEvent::Kind::Exit) exit_code = event.exit_code.value_or(0);
    });
    gtk_window_close(main_window());
    ASSERT_TRUE(spin_until([this] { return main_window() == nullptr; }, std::chrono::seconds(10)));
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(exit_code);
    panel.reset();
    ASSERT_TRUE(spin_until([this] { return !status::snapshot(*app)->tray_available; }, std::chrono::seconds(10)));
    shell::show_main(*app, std::nullopt);
    ASSERT_TRUE(spin_until([this] { return main_window() != nullptr; }, std::chrono::seconds(10)));
    gtk_window_close(main_window());
    EXPECT_TRUE(spin_until([&exit_code] { return exit_code.has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(exit_code, 0);
}

// Runs a program and waits for it; false when it cannot run or fails.
bool run(const std::vector<std::string>& command, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                                  &status, nullptr);
    if (output != nullptr && out != nullptr) *output = out;
    g_free(out);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

// The display's keyboard layout for the test's time, put back after it.
class Layout {
public:
    Layout() {
        std::string query;
        if (!run({"setxkbmap", "-query"}, &query)) return;
        // "layout:     us,de"; std::regex here trips GCC 12's uninitialised-use
        // warning in the sanitizer build.
        std::istringstream lines(query);
        for (std::string key; lines >> key;) {
            if (key == "layout:") {
                lines >> before_;
                break;
            }
        }
    }
    ~Layout() {
        if (!before_.empty()) {
            EXPECT_TRUE(run({"setxkbmap", before_})) << "cannot put the layout back";
        }
    }
    bool known() const { return !before_.empty(); }
    bool use(const std::string& layout) { return run({"setxkbmap", layout}); }

private:
    std::string before_;
};

std::string menu_hotkey_line(desktop::GtkApp& app) {
    auto tray = app.tray("main");
    if (!tray) return "<no tray>";
    auto* indicator = dynamic_cast<desktop::IndicatorTray*>(*tray);
    if (indicator == nullptr || indicator->native_menu() == nullptr) return "<no menu>";
    std::string line = "<none>";
    GList* items = gtk_container_get_children(GTK_CONTAINER(indicator->native_menu()));
    for (GList* it = items; it != nullptr; it = it->next) {
        const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(it->data));
        if (label != nullptr && std::string_view(label).rfind("Hotkey: ", 0) == 0) line = label;
    }
    g_list_free(items);
    return line;
}

std::vector<std::string> hotkey(desktop::App& app) { return status::snapshot(app)->hotkey; }

TEST_F(ProgramShell, AGermanLayoutShowsTheKeysAsItLabelsThem) {
    Layout layout;
    if (!layout.known()) GTEST_SKIP() << "setxkbmap is missing (x11-xkb-utils)";
    earlier_settings(config_dir() / "settings.json", [](auto& config) {
        config.dictation.hotkey = "Ctrl+Alt+Y";
        config.dictation.paste_last_hotkey = "Ctrl+Alt+Z";
    });
    ASSERT_TRUE(layout.use("us"));
    start();
    EXPECT_EQ(hotkey(*app), (std::vector<std::string>{"Ctrl", "Alt", "Y"}));
    EXPECT_EQ(menu_hotkey_line(*app), "Hotkey: Ctrl+Alt+Y");

    // The key the recorder stored as Y is labelled Z on a German keyboard.
    ASSERT_TRUE(layout.use("de"));
    ASSERT_TRUE(spin_until([this] { return hotkey(*app).back() == "Z"; }, std::chrono::seconds(10)))
        << "the status kept " << hotkey(*app).back();
    EXPECT_EQ(status::snapshot(*app)->paste_last_hotkey, (std::vector<std::string>{"Ctrl", "Alt", "Y"}));
    EXPECT_EQ(menu_hotkey_line(*app), "Hotkey: Ctrl+Alt+Z");
    // The page lives only while the window shows.
    shell::show_main(*app, std::nullopt);
    EXPECT_EQ(page("const s = JSON.parse(await window.__VOXLANE__.invoke('get_status', '{}')); "
                   "return s.hotkey.join('+') + ' ' + s.pasteLastHotkey.join('+');"),
              "\"Ctrl+Alt+Z Ctrl+Alt+Y\"");
    EXPECT_EQ(page("await until('the key caps', () => shows('Z')); return 0;"), "0");
    screenshot("program-german-layout-keys");
}

}  // namespace
}  // namespace voxlane::testing
