// On a desktop without a tray and with other keyboard layouts: the status,
// the tray menu and the way out follow them.

#include "commands_support.hpp"

#include "status/hub.hpp"
#include "tray/tray.hpp"
#include "voxlane_app_testing/services.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using nlohmann::json;
using voxlane_permissions::permission::Permission;

// The newest status-changed payload, or null JSON when none came since the last clear_events.
// Indexing that null temporary yields null, so a missing event fails the comparison instead of
// throwing.
json last_status(const desktop::testing::FakeApp& app) {
    const auto payloads = app.payloads("status-changed");
    return payloads.empty() ? json() : json::parse(payloads.back());
}

// Builds a fresh status without waiting for an event. The trip through text gives a plain json
// value that compares directly with the parsed literals below.
json status_now(desktop::App& app) { return json::parse(status::to_json(*status::snapshot(app)).dump()); }

// The tray menu's line that shows the dictation shortcut.
std::string hotkey_line(vt::Services& svc) {
    const auto menu = svc.tray().menu();
    // rfind with position 0 can match only at the start, so a label that merely contains the
    // prefix is passed over.
    const auto found = std::find_if(menu.begin(), menu.end(), [](const desktop::MenuItem& item) {
        return item.label.rfind("Hotkey: ", 0) == 0;
    });
    // A menu without the line gives a visible marker, so the failed comparison prints it rather
    // than reading past the end.
    return found != menu.end() ? found->label : "<none>";
}

TEST(WithoutATray, TheStatusFollowsThePanelAndTheSoundSettings) {
    vt::Services svc;
    EXPECT_EQ(status_now(svc.app)["trayAvailable"], true);
    EXPECT_EQ(status_now(svc.app)["soundSettings"], true);

    // Earlier events go first, so last_status can only see what the host change below emitted.
    svc.app.clear_events();
    svc.tray().set_host_present(false);
    EXPECT_EQ(last_status(svc.app)["trayAvailable"], false);
    svc.tray().set_host_present(true);
    EXPECT_EQ(last_status(svc.app)["trayAvailable"], true);

    // Only the fake's state changes here and no event is awaited, which is why the status is read
    // with status_now.
    svc.permissions->state().settings[static_cast<std::size_t>(Permission::Microphone)] = false;
    EXPECT_EQ(status_now(svc.app)["soundSettings"], false);
}

// Runs each way out in its own set of services and compares the results, so neither exit can be
// counted for the other.
TEST(WithoutATray, QuitFromThePageEndsTheProgramAsTheTraysQuitDoes) {
    vt::Services from_tray;
    ASSERT_TRUE(from_tray.tray().choose("quit"));
    from_tray.app.drain();

    vt::Services from_page;
    from_page.tray().set_host_present(false);
    auto made = vt::call(from_page.app, "quit_app", "{}");
    auto reply = made.reply();
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_TRUE(reply->value.is_null());
    from_page.app.drain();

    // The number of requests is held against the tray's own quit rather than a literal; the exit
    // code is also pinned to 0.
    EXPECT_EQ(from_page.app.exit_requests(), from_tray.app.exit_requests());
    EXPECT_EQ(from_page.app.exit_code(), 0);
    EXPECT_EQ(from_page.app.exit_code(), from_tray.app.exit_code());
}

TEST(KeyLabels, TheKeysShowWhatTheLayoutPrintsAndFollowItsChanges) {
    vt::Services::Options options;
    options.config.dictation.hotkey = "Ctrl+Alt+Y";
    options.config.dictation.paste_last_hotkey = "Super+Shift+semicolon";
    vt::Services svc(options);
    EXPECT_EQ(status_now(svc.app)["hotkey"], json::parse(R"(["Ctrl","Alt","Y"])"));
    EXPECT_EQ(status_now(svc.app)["pasteLastHotkey"], json::parse(R"(["Super","Shift","Semicolon"])"));
    EXPECT_EQ(hotkey_line(svc), "Hotkey: Ctrl+Alt+Y");

    // A German layout: Y and Z trade places, Ö sits where the semicolon was.
    svc.app.clear_events();
    // Maps a key's configured name to what the layout prints. The configured shortcut stays
    // Ctrl+Alt+Y and only its label becomes Z.
    svc.app.shortcuts().change_layout({{"Y", "Z"}, {"Z", "Y"}, {"Semicolon", "\u00d6"}});
    const json changed = last_status(svc.app);
    EXPECT_EQ(changed["hotkey"], json::parse(R"(["Ctrl","Alt","Z"])"));
    EXPECT_EQ(changed["pasteLastHotkey"], json::parse(R"(["Super","Shift","Ö"])"));
    // The status event is checked before this drain, the tray menu only after it.
    svc.app.drain();
    EXPECT_EQ(hotkey_line(svc), "Hotkey: Ctrl+Alt+Z");

    // Back to US; without a paste-again shortcut its keys are null.
    auto config = vt::call(svc.app, "get_settings", "{}").reply()->value["config"];
    // Starting from the complete config of get_settings matters, because set_settings refuses one
    // that lacks a group.
    config["dictation"]["pasteLastHotkey"] = nullptr;
    auto applied = vt::call(svc.app, "set_settings", nlohmann::ordered_json{{"config", config}}.dump()).reply();
    ASSERT_TRUE(applied && applied->ok) << (applied ? applied->value.dump() : "no answer");
    // An empty map means each key shows its own name again, so Z goes back to Y.
    svc.app.shortcuts().change_layout({});
    EXPECT_EQ(last_status(svc.app)["hotkey"], json::parse(R"(["Ctrl","Alt","Y"])"));
    EXPECT_TRUE(last_status(svc.app)["pasteLastHotkey"].is_null());
}

}  // namespace
