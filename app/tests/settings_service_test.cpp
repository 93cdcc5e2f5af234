/*
 * Runs settings updates against in-memory services and checks both what they change and what they
 * leave alone. The first tests open a settings file and compare two configs directly. The others
 * edit a copy of the current config, pass it to put_settings, and then read the events, the
 * worker's lines, the tray, the shortcuts and the login item. Start-up output has to be drained
 * and cleared before such an update, or it would be counted as the update's own. A refused update
 * must leave the stored config as it was and emit no event.
 */
#include "voxlane_app_testing/services.hpp"

#include "glue/put_settings.hpp"
#include "login/login.hpp"
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using voxlane_core::config::Config;
using voxlane_core::config::Language;
using voxlane_core::config::ui::Theme;

// A login item in memory that starts switched off. It counts calls to set_enabled, even those that
// set the value it already has, so the tests can tell that an update made no call at all.
class FakeLogin final : public login::LoginItem {
public:
    tl::expected<bool, std::string> is_enabled() override { return enabled; }
    tl::expected<void, std::string> set_enabled(bool value) override {
        ++switches;
        enabled = value;
        return {};
    }
    bool enabled = false;
    int switches = 0;
};

// Opens the same file twice. The second open gets no locale, which on a first start would give
// Auto, so finding De or En again shows that the first open wrote it to the file.
TEST(SettingsService, FirstStartWritesTheLanguageOfTheLocale) {
    struct Case {
        std::optional<std::string> locale;
        Language expected;
    };
    for (const auto& c : std::vector<Case>{{"de_DE.UTF-8", Language::De}, {"en_GB", Language::En},
                                           {"fr_FR", Language::Auto}, {std::nullopt, Language::Auto}}) {
        SCOPED_TRACE(c.locale.value_or("none"));
        // A new directory for each case, because the locale counts only while there is no settings
        // file yet.
        vt::TempDir dir;
        auto settings = settings::Settings::open(dir.path() / "settings.json", c.locale, std::chrono::system_clock::now());
        EXPECT_EQ(settings.config().dictation.language, c.expected);
        auto again = settings::Settings::open(dir.path() / "settings.json", std::nullopt, std::chrono::system_clock::now());
        EXPECT_EQ(again.config().dictation.language, c.expected);
    }
}

// Edits one field of the default config per case and compares the log text of the difference,
// which shows in one string that the other effects stay off.
TEST(SettingsService, ChangesNameTheEffectsAnUpdateAsksFor) {
    struct Case {
        std::string name;
        std::function<void(Config&)> edit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"equal", [](Config&) {}, "Changes { tray: false, open_at_login: None, theme: None, shortcuts: false, history: false }"},
        {"paste last", [](Config& c) { c.dictation.paste_last_hotkey = "Ctrl+Alt+V"; },
         "Changes { tray: false, open_at_login: None, theme: None, shortcuts: true, history: false }"},
        {"model", [](Config& c) { c.dictation.model = "tiny"; },
         "Changes { tray: true, open_at_login: None, theme: None, shortcuts: false, history: false }"},
        {"theme", [](Config& c) { c.ui.theme = Theme::Dark; },
         "Changes { tray: false, open_at_login: None, theme: Some(Dark), shortcuts: false, history: false }"},
        {"login", [](Config& c) { c.ui.open_at_login = true; },
         "Changes { tray: false, open_at_login: Some(true), theme: None, shortcuts: false, history: false }"},
        {"history", [](Config& c) { c.history.limit.reset(); },
         "Changes { tray: false, open_at_login: None, theme: None, shortcuts: false, history: true }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config next = Config::default_config();
        c.edit(next);
        EXPECT_EQ(settings::log_text(settings::Changes::between(Config::default_config(), next)), c.expected);
    }
}

class PutSettings : public ::testing::Test {
protected:
    // Declared before svc, so the capture is already in place while the services start.
    vt::LogCapture log{{"voxlane::app", "voxlane::settings"}};
    vt::Services svc;
    std::shared_ptr<FakeLogin> login = std::make_shared<FakeLogin>();
    void SetUp() override {
        // Registered under the interface type, so that a lookup of login::LoginItem finds the
        // fake.
        svc.app.manage<login::LoginItem>(login);
        // Reading the lines also takes them out, so later reads return just what the test caused.
        // The queue is then drained before the events are cleared, as an event still waiting there
        // would otherwise turn up in the test.
        svc.worker_lines();
        svc.app.drain();
        svc.app.clear_events();
    }
};

TEST_F(PutSettings, AnEqualRecordIsStoredAndAnnouncedWithoutSideEffects) {
    // The services set the menu while they start, so the tests compare with this count and not
    // with zero.
    const int menus = svc.tray().menu_sets();
    auto put = glue::put_settings(svc.app, svc.config());
    ASSERT_TRUE(put);
    svc.app.drain();
    // Saving an equal record is still announced, and the exact list fixes the order: settings
    // first, then the status and the models.
    EXPECT_EQ(svc.app.event_names(), (std::vector<std::string>{"settings-changed", "status-changed", "models-changed"}));
    EXPECT_EQ(svc.worker_lines(), std::vector<std::string>{"apply model=false"});
    EXPECT_EQ(svc.tray().menu_sets(), menus);
    EXPECT_EQ(login->switches, 0);
    EXPECT_TRUE(log.wait_for(
        "settings: changed Changes { tray: false, open_at_login: None, theme: None, shortcuts: false, history: false }"));
    const auto payload = nlohmann::json::parse(svc.app.payloads("settings-changed").at(0));
    EXPECT_EQ(payload["persistent"], true);
    EXPECT_TRUE(payload["notice"].is_null());
}

// The same config goes through several updates and keeps its earlier edits. Each update may act
// only on what differs from the stored record, so the menu is set once more for the language and
// not again for the theme.
TEST_F(PutSettings, EachChangeRunsOnlyItsEffects) {
    auto config = svc.config();
    config.ui.theme = Theme::Dark;
    ASSERT_TRUE(glue::put_settings(svc.app, config));
    svc.app.drain();
    EXPECT_EQ(svc.app.fake_window("main")->theme(), desktop::Theme::Dark);

    const int menus = svc.tray().menu_sets();
    config.ui.language = voxlane_core::config::ui::UiLanguage::De;
    ASSERT_TRUE(glue::put_settings(svc.app, config));
    svc.app.drain();
    EXPECT_EQ(svc.tray().menu_sets(), menus + 1);
    EXPECT_EQ(svc.tray().menu().at(0).label, "Noch kein Sprachmodell");

    // Set directly on the fake, so switches stays at 0. The item is then already on when the
    // setting asks for it, and the update must not call it. Turning the setting off does differ
    // from the item, which gives the one call expected below.
    login->enabled = true;
    config.ui.open_at_login = true;
    ASSERT_TRUE(glue::put_settings(svc.app, config));
    EXPECT_EQ(login->switches, 0);
    config.ui.open_at_login = false;
    ASSERT_TRUE(glue::put_settings(svc.app, config));
    EXPECT_EQ(login->switches, 1);
    EXPECT_FALSE(login->enabled);
}

TEST_F(PutSettings, ANewShortcutIsBoundBeforeTheWorkerLosesItsKeys) {
    auto config = svc.config();
    config.dictation.hotkey = "Ctrl+Alt+D";
    ASSERT_TRUE(glue::put_settings(svc.app, config));
    // The set holds the new shortcut alone, so the old one has been given up.
    EXPECT_EQ(svc.app.shortcuts().registered(), std::set<std::string>{"Ctrl+Alt+D"});
    // The worker hears of the lost keys before it gets the new settings.
    EXPECT_EQ(svc.worker_lines(), (std::vector<std::string>{"keys_lost", "apply model=false"}));

    // Marks the shortcut as taken by another program, so that binding it fails. The events of the
    // first update are cleared next, so that an empty list can prove the refusal emitted nothing.
    svc.app.shortcuts().hold_elsewhere("Ctrl+Alt+E");
    svc.app.clear_events();
    config.dictation.hotkey = "Ctrl+Alt+E";
    auto refused = glue::put_settings(svc.app, config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(error::AppError::from(refused.error()).kind, error::AppErrorKind::ShortcutInUse);
    // The refused record must not be stored, not even in part.
    EXPECT_EQ(svc.config().dictation.hotkey, "Ctrl+Alt+D");
    EXPECT_TRUE(svc.app.events().empty());
}

TEST_F(PutSettings, AnInvalidRecordWritesNothingAndEmitsNothing) {
    auto config = svc.config();
    config.dictation.hold_ms = 0;
    config.vad.margin_db = -1000.0f;
    auto refused = glue::put_settings(svc.app, config);
    ASSERT_FALSE(refused);
    // The error holds the core's own type, so the refusal comes from checking the record and not
    // from a shortcut or from saving.
    EXPECT_TRUE(std::holds_alternative<voxlane_core::Error>(refused.error().value));
    EXPECT_TRUE(svc.app.events().empty());
    EXPECT_TRUE(svc.worker_lines().empty());
}

// Opening at login that cannot be switched fails the update: the page gets
// the refusal and the setting keeps its value.
TEST(PutSettingsLogin, ARefusedLoginItemFailsTheUpdateAndKeepsTheSetting) {
    // Stands outside the fixture because it needs the real Autostart in place of the fake, and so
    // repeats the clearing that SetUp does.
    vt::Services svc;
    vt::TempDir dir;
    // The byte 0xE9 begins a longer UTF-8 sequence that never follows, so the path is not valid
    // UTF-8. Linux still accepts it as a folder name, which makes the autostart entry the step
    // that fails.
    const std::filesystem::path folder = dir.path() / std::string("caf\xe9");
    std::filesystem::create_directories(folder);
    auto autostart = std::make_shared<login::Autostart>(dir.path() / "autostart", folder / "voxlane");
    svc.app.manage<login::LoginItem>(autostart);
    svc.worker_lines();
    svc.app.drain();
    svc.app.clear_events();

    auto config = svc.config();
    config.ui.open_at_login = true;
    auto refused = glue::put_settings(svc.app, config);
    ASSERT_FALSE(refused);
    const auto error = error::AppError::from(refused.error());
    EXPECT_EQ(error.kind, error::AppErrorKind::SettingsNotSaved);
    EXPECT_NE(error.detail.find("not UTF-8 text, which an autostart entry cannot hold"), std::string::npos)
        << error.detail;
    EXPECT_FALSE(svc.config().ui.open_at_login);
    // The failed switch must leave no entry behind.
    EXPECT_FALSE(std::filesystem::exists(autostart->entry_path()));
    svc.app.drain();
    EXPECT_TRUE(svc.app.events().empty());
}

// A refusal of the rest of the record switches the login item back.
TEST_F(PutSettings, ARefusedRecordSwitchesOpenAtLoginBack) {
    // The login item is changed before the shortcut is tried, so it has to be undone when the
    // shortcut is refused.
    svc.app.shortcuts().hold_elsewhere("Ctrl+Alt+E");
    auto config = svc.config();
    config.ui.open_at_login = true;
    config.dictation.hotkey = "Ctrl+Alt+E";
    auto refused = glue::put_settings(svc.app, config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(error::AppError::from(refused.error()).kind, error::AppErrorKind::ShortcutInUse);
    EXPECT_FALSE(svc.config().ui.open_at_login);
    EXPECT_FALSE(login->enabled);
    // Two calls: off to on for the new setting, then back to off after the refusal. The value
    // alone could not tell this from never having been switched.
    EXPECT_EQ(login->switches, 2);
}

TEST(ReadOnlySettings, EveryChangeIsRefusedAndNothingIsEmitted) {
    vt::TempDir dir;
    {
        // The inner block closes the stream, so the text is in the file before the settings open
        // it.
        std::ofstream(dir.path() / "settings.json") << R"({"version": 99})";
    }
    auto settings = settings::Settings::open(dir.path() / "settings.json", std::nullopt, std::chrono::system_clock::now());
    // A file of version 99 can be opened but not saved over, and the view says so.
    EXPECT_FALSE(settings.view().persistent);
    desktop::testing::FakeApp app;
    app.manage(std::make_shared<app::AppState>(std::move(settings), nullptr, dir.path() / "models", std::nullopt));

    // The first edit changes nothing and is refused too, unlike the equal record in the fixture's
    // tests, since a store that cannot save takes no update.
    const std::vector<std::function<void(Config&)>> edits = {
        [](Config&) {},
        [](Config& c) { c.ui.theme = Theme::Dark; },
        [](Config& c) { c.dictation.language = Language::De; },
        [](Config& c) { c.dictation.hotkey = "Ctrl+Alt+D"; },
        [](Config& c) { c.history.enabled = false; },
    };
    for (const auto& edit : edits) {
        // Read anew each time, so each refusal belongs to one edit alone.
        auto config = app::config_of(app);
        edit(config);
        auto refused = glue::put_settings(app, config);
        ASSERT_FALSE(refused);
        EXPECT_EQ(error::AppError::from(refused.error()).kind, error::AppErrorKind::SettingsNotSaved);
    }
    // Drained first, so that an event still in the queue would show up in the check.
    app.drain();
    EXPECT_TRUE(app.events().empty());
    std::ifstream in(dir.path() / "settings.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file must be the same to the byte, so a rewrite with equal meaning would fail as well.
    EXPECT_EQ(text, R"({"version": 99})");
}

}  // namespace
