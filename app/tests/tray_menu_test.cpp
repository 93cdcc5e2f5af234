/*
 * Checks the tray's menu, tooltip and icon against a fake tray. A test sets a state or chooses a
 * menu item by its id, and the tray code redraws the fake, whose menu is then flattened to short
 * text lines and compared. Choices also reach beyond the tray, to the settings, the main window, a
 * cancel handler and the program's exit, and those effects are read back from the fake app. The
 * last test ties each state to a symbolic icon that the shell provides.
 */
#include "voxlane_app_testing/services.hpp"

#include "stamp/stamp.hpp"
#include "tray/icons.hpp"
#include "tray_state/menu.hpp"
#include "tray/tray.hpp"

#include <desktop/tray_icons.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
namespace ts = tray_state::tray_state;
using desktop::MenuItem;
using voxlane_core::dictation::ErrorKind;

// Turns an item into one line, so that a failed comparison shows the whole menu legibly. A
// disabled normal item stands in parentheses without its id, as in "(Ready)"; an enabled one shows
// the id that choose() takes, as in "Quit voxlane #quit". A submenu describes its children by
// recursion.
std::string describe(const MenuItem& item) {
    switch (item.kind) {
        case MenuItem::Kind::Separator: return "---";
        case MenuItem::Kind::Check: return (item.checked ? "[x] " : "[ ] ") + item.label + " #" + item.id;
        case MenuItem::Kind::Submenu: {
            std::string out = item.label + " >";
            for (const auto& child : item.children) out += " {" + describe(child) + "}";
            return out;
        }
        case MenuItem::Kind::Normal: return item.enabled ? item.label + " #" + item.id : "(" + item.label + ")";
    }
    // Reached only if kind holds a value that no case above handles.
    return "?";
}

std::vector<std::string> describe(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(describe(item));
    return out;
}

// The outer parentheses are describe()'s mark for a disabled item, the inner ones belong to the
// label. Taking both parts from the current stamp keeps the expectation right when the version
// changes.
std::string version_line() {
    const auto stamp = stamp::Stamp::current();
    return "(Version " + stamp.version + " (" + stamp.sha + "))";
}

// The options point to a file in the temporary folder, so the folder must outlive the services.
// Each test declares its TempDir first for that reason, as locals are destroyed in reverse order.
vt::Services::Options ready(const vt::TempDir& files) {
    vt::Services::Options options;
    options.config = vt::ready_config(files);
    options.config.dictation.model_path = files.file("my-q5-model.bin");
    return options;
}

TEST(TrayMenu, ItemsChecksAndSubmenuForEveryState) {
    vt::TempDir files;
    vt::Services svc(ready(files));
    struct Case {
        tray_state::TrayState state;
        std::string first;
        std::string model_status;
        bool cancel;
        std::string icon;
    };
    const std::vector<Case> cases = {
        {ts::Idle{}, "Ready", "ready", false, "voxlane-idle-symbolic"},
        {ts::Recording{}, "Listening\u2026", "ready", true, "voxlane-recording-symbolic"},
        {ts::Transcribing{}, "Transcribing\u2026", "ready", false, "voxlane-transcribing-symbolic"},
        {ts::Error{ErrorKind::NoAccessibility}, "Error: Accessibility access is off", "ready", false, "voxlane-error-symbolic"},
        {ts::Error{ErrorKind::MicrophoneOff}, "Error: no sound from the microphone", "ready", false, "voxlane-error-symbolic"},
        {ts::ModelLoading{}, "Loading the speech model\u2026", "loading", false, "voxlane-model-symbolic"},
        {ts::ModelMissing{}, "No speech model yet", "not downloaded", false, "voxlane-model-symbolic"},
    };
    // The same services pass through all the states, so each redraw must also remove what the
    // state before it added, such as the Cancel item after Recording.
    for (const auto& c : cases) {
        SCOPED_TRACE(tray_state::log_text(c.state));
        tray::set_state(svc.app, c.state);
        // The model line shows the file my-q5-model.bin as "my q5-model.bin": the first hyphen
        // becomes a space and the second stays.
        std::vector<std::string> expected = {
            "(" + c.first + ")",
            "(Hotkey: Ctrl+Alt+Space)",
            "---",
            "Dictation language > {[x] Auto-detect #language.auto} {[ ] Deutsch #language.de} {[ ] English #language.en}",
            "(Model: my q5-model.bin \u00b7 " + c.model_status + ")",
            "---",
            "Open voxlane #open",
            "Settings\u2026 #settings",
            "Changelog\u2026 #changelog",
        };
        // Cancel sits between Changelog and the last separator, so Recording gives 13 items and
        // the other states 12.
        if (c.cancel) expected.push_back("Cancel dictation #cancel");
        expected.insert(expected.end(), {"---", version_line(), "Quit voxlane #quit"});
        EXPECT_EQ(describe(svc.tray().menu()), expected);
        EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 " + c.first);
        // By name, so that the panel draws it in its own text colour.
        EXPECT_EQ(svc.tray().icon_name(), c.icon);
        EXPECT_FALSE(svc.tray().icon());
    }
}

TEST(TrayMenu, GermanTextsAndAnEmptyShortcut) {
    vt::TempDir files;
    auto options = ready(files);
    options.config.ui.language = voxlane_core::config::ui::UiLanguage::System;
    options.config.dictation.hotkey = "";
    // With the interface language set to System, the locale decides. An Austrian one must still
    // give the German texts.
    options.locale = "de_AT.UTF-8";
    options.shortcuts = false;
    vt::Services svc(options);
    const auto menu = describe(svc.tray().menu());
    EXPECT_EQ(menu.at(0), "(Bereit)");
    EXPECT_EQ(menu.at(1), "(Kurzbefehl: )");
    // "Open" is still at index 6, which shows that an empty shortcut keeps its line in the menu
    // instead of moving the items below it up.
    EXPECT_EQ(menu.at(6), "voxlane \u00f6ffnen #open");
    EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 Bereit");
}

TEST(TrayMenu, ShortcutKeysCarryTheNamesOnAPcKeyboard) {
    // Spaces around the plus signs are dropped, and the order is kept as written. Different names
    // for one key come out alike but are not merged, so four of them give "Super" four times. A
    // key that is no modifier keeps its spelling, as "x" does.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Ctrl+Alt+Space", {"Ctrl", "Alt", "Space"}},
        {"option + control+K", {"Alt", "Ctrl", "K"}},
        {"cmd+Shift+F5", {"Super", "Shift", "F5"}},
        {"CmdOrCtrl+meta+super+Command+x", {"Super", "Super", "Super", "Super", "x"}},
    };
    for (const auto& [text, keys] : cases) EXPECT_EQ(tray_state::hotkey_keys(text), keys) << text;
}

TEST(TrayMenu, ChoosingALanguageAppliesTheSettingsAndRedraws) {
    vt::TempDir files;
    vt::Services svc(ready(files));
    // Events from setting up the services would otherwise count in the exact list compared below.
    svc.app.clear_events();
    ASSERT_TRUE(svc.tray().choose("language.de"));
    // Runs the work that the choice left queued, so that settings, menu and events are final
    // before they are read.
    svc.app.drain();
    EXPECT_EQ(svc.config().dictation.language, voxlane_core::config::Language::De);
    EXPECT_EQ(describe(svc.tray().menu()).at(3),
              "Dictation language > {[ ] Auto-detect #language.auto} {[x] Deutsch #language.de} {[ ] English #language.en}");
    EXPECT_EQ(svc.app.event_names(), (std::vector<std::string>{"settings-changed", "status-changed", "models-changed"}));

    // The same language again still applies and redraws.
    const int menus = svc.tray().menu_sets();
    ASSERT_TRUE(svc.tray().choose("language.de"));
    EXPECT_GT(svc.tray().menu_sets(), menus);
}

TEST(TrayMenu, ActionsOpenCancelAndQuit) {
    vt::TempDir files;
    vt::LogCapture log{{"voxlane::tray"}};
    vt::Services svc(ready(files));
    // Cancel is in the menu only while recording, so this state has to come first.
    tray::set_state(svc.app, ts::Recording{});
    ASSERT_TRUE(svc.tray().choose("cancel"));
    EXPECT_TRUE(log.wait_for("tray: cancel with no dictation runtime"));
    int cancels = 0;
    // Until a handler is registered, Cancel only logs, as checked above. From here the same item
    // calls the handler, once for each choice.
    tray::on_cancel(svc.app, [&] { ++cancels; });
    ASSERT_TRUE(svc.tray().choose("cancel"));
    EXPECT_EQ(cancels, 1);

    ASSERT_TRUE(svc.tray().choose("settings"));
    EXPECT_EQ(svc.app.payloads("navigate"), std::vector<std::string>{"\"settings\""});
    EXPECT_TRUE(svc.app.fake_window("main")->is_visible());

    // An id that matches no item must be passed over without ending the program, so that Quit
    // below still does its work.
    tray::on_menu_event(svc.app, "no.such.item");
    ASSERT_TRUE(svc.tray().choose("quit"));
    svc.app.drain();
    EXPECT_EQ(svc.app.exit_code(), 0);
}

TEST(TrayMenu, ARedrawFailureKeepsWhatWasSet) {
    vt::TempDir files;
    vt::LogCapture log{{"voxlane::tray"}};
    vt::Services svc(ready(files));
    // Set only after the services are up, so the first draw has already put "Ready" in the
    // tooltip. The later redraw then fails, which must be logged and not thrown, and the old text
    // stays.
    svc.tray().failures.set("tooltip", "no tray host");
    tray::set_state(svc.app, ts::Transcribing{});
    EXPECT_TRUE(log.wait_for("tray: cannot redraw: no tray host"));
    EXPECT_EQ(svc.tray().tooltip(), "voxlane \u00b7 Ready");
}

// One source per picture: every state's icon is one of the shell's symbolic
// SVGs, which panels recolour and the shell draws for a system tray.
TEST(TrayIcons, EveryStateNamesOneOfTheShellsSymbolicIcons) {
    const std::vector<tray_state::TrayState> states = {ts::Idle{}, ts::Recording{}, ts::Transcribing{},
                                                        ts::Error{ErrorKind::PasteFailed}, ts::ModelLoading{},
                                                        ts::ModelMissing{}};
    std::set<std::string_view> names;
    for (const auto& state : states) {
        const auto name = tray::icons::name(state);
        const auto files = desktop::tray_icon_files();
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.name == name; })) << name;
        names.insert(name);
    }
    // Six states share five pictures, because loading and missing models look the same. The count
    // would change if another pair came to share an icon or this pair were split.
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(tray::icons::name(ts::ModelLoading{}), tray::icons::name(ts::ModelMissing{}));
}

}  // namespace

