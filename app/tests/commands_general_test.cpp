// What the general commands do, through the dispatcher on the fake shell.

#include "commands_support.hpp"

#include "commands/system_language.hpp"
#include "models/commands.hpp"
#include "status/hub.hpp"
#include "voxlane_app_testing/services.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using voxlane::testing::call;
using voxlane::testing::Reply;
using voxlane::testing::Services;
using Json = nlohmann::ordered_json;
using voxlane_permissions::permission::Permission;
using voxlane_permissions::permission::PermissionState;

Reply answer(desktop::App& app, const std::string& command, const Json& args = Json::object()) {
    auto made = call(app, command, args.dump());
    EXPECT_TRUE(made.handled) << command;
    auto reply = made.reply();
    EXPECT_TRUE(reply) << command;
    return reply.value_or(Reply{false, "no answer"});
}

// Looks through everything recorded since the last clear_events, so a test that wants to tie an
// event to one command must clear first.
bool emitted(const desktop::testing::FakeApp& app, const std::string& name) {
    const auto names = voxlane::testing::names(app);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The rule is checked first as a plain function over a table, then once through the dispatcher to
// show that the command passes the locale and the setting on.
TEST(SystemLanguageCommand, FollowsTheLocaleAndTheInterfaceSetting) {
    using voxlane::locale::Lang;
    // The interface language is an input of its own here, independent of the locale, which is how
    // the last case can combine a missing locale with a German interface.
    struct Case {
        std::optional<std::string> locale;
        Lang ui;
        Json expected;
    };
    // The third and fourth cases show the two fallbacks: French, or no locale at all, gives "en"
    // as the system language, while dictation becomes "auto" and not English.
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", Lang::De, {{"locale", "de_DE.UTF-8"}, {"system", "de"}, {"ui", "de"}, {"dictation", "de"}}},
        {"en_GB.UTF-8", Lang::En, {{"locale", "en_GB.UTF-8"}, {"system", "en"}, {"ui", "en"}, {"dictation", "en"}}},
        {"fr_FR.UTF-8", Lang::En, {{"locale", "fr_FR.UTF-8"}, {"system", "en"}, {"ui", "en"}, {"dictation", "auto"}}},
        {std::nullopt, Lang::De, {{"locale", nullptr}, {"system", "en"}, {"ui", "de"}, {"dictation", "auto"}}},
    };
    for (const auto& c : cases) {
        // Comparing the written text covers the order of the keys and the explicit null for a
        // missing locale.
        EXPECT_EQ(voxlane::commands::to_json(voxlane::commands::SystemLanguage::of(c.locale, c.ui)).dump(),
                  c.expected.dump());
    }
    Services::Options options;
    options.locale = "de_DE.UTF-8";
    Services services(options);
    auto reply = answer(services.app, "system_language");
    ASSERT_TRUE(reply.ok);
    // The options leave the interface setting at its default, and under a German locale that comes
    // out as German, the same as the first case.
    EXPECT_EQ(reply.value.dump(), cases[0].expected.dump());
}

TEST(SettingsCommands, AValidChangeIsAppliedAndAnInvalidOneRefusedWithItsField) {
    Services services;
    auto settings = answer(services.app, "get_settings");
    ASSERT_TRUE(settings.ok);
    auto config = settings.value["config"];

    // Both attempts are copies of the same starting settings, so the refused value can't leak into
    // the valid attempt.
    auto bad = config;
    bad["segmenter"]["pauseMs"] = 100;
    // Events from the start are dropped, so the empty list below proves that a refusal announces
    // nothing.
    services.app.clear_events();
    auto refused = answer(services.app, "set_settings", {{"config", bad}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["kind"], "invalidSettings");
    // The field is named as in the stored configuration, not as in the page's JSON: "pauseMs" goes
    // in, "segmenter.pause_ms" comes back.
    EXPECT_EQ(refused.value["params"]["field"], "segmenter.pause_ms");
    EXPECT_TRUE(services.app.events().empty());
    EXPECT_NE(services.config().segmenter.pause_ms, 100u);

    auto good = config;
    good["segmenter"]["pauseMs"] = 1500;
    auto applied = answer(services.app, "set_settings", {{"config", good}});
    ASSERT_TRUE(applied.ok) << applied.value;
    EXPECT_EQ(applied.value["config"]["segmenter"]["pauseMs"], 1500);
    EXPECT_EQ(services.config().segmenter.pause_ms, 1500u);
    EXPECT_TRUE(emitted(services.app, "settings-changed"));
    // The answer to a change is the complete new settings record, so it must equal what a fresh
    // query returns.
    EXPECT_EQ(answer(services.app, "get_settings").value, applied.value);
}

// A refused value from the page is quoted in the log by its start only.
TEST(SettingsCommands, AHugeRefusedShortcutLeavesAShortLogLine) {
    // Capturing begins before the services exist, so lines they log under these two targets while
    // starting are held to the length limit too.
    voxlane::testing::LogCapture log({"voxlane::commands", "voxlane::app"});
    Services services;
    auto config = answer(services.app, "get_settings").value["config"];
    // Ten mebibytes of one letter hold no modifier key, so the refusal is about the missing
    // modifier and the value's size only matters for the log.
    config["dictation"]["hotkey"] = std::string(10 * 1024 * 1024, 'x');
    auto refused = answer(services.app, "set_settings", {{"config", config}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["kind"], "shortcutNoModifier");
    const auto lines = log.messages();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        // The failure message is cut as well; otherwise a failing run would print the whole ten
        // mebibytes.
        EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
    }
    // Searching backwards from position 0 makes this a test of how the line begins: exactly 80
    // characters of the value, then the reason.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("settings: refused: " + std::string(80, 'x') + " needs a modifier", 0) == 0;
    }));
}

TEST(StatusCommands, StatusLevelAndPermissions) {
    Services services;
    auto status = answer(services.app, "get_status");
    ASSERT_TRUE(status.ok);
    EXPECT_TRUE(status.value.is_object());

    // The page names its channel by an id inside an object. The call is kept in a variable because
    // its responder holds the fake channel that is examined below.
    auto made = call(services.app, "subscribe_level", R"({"channel":{"id":7}})");
    ASSERT_TRUE(made.reply() && made.reply()->ok);
    auto hub = services.app.state<voxlane::status::StatusHub>();
    EXPECT_TRUE(hub->level_subscribed());
    // The level is sent through the hub and not by a command, so the single message on the channel
    // shows that the subscription connected the two.
    hub->send_level(-20.0f);
    EXPECT_EQ(made.responder->fake_channel()->messages().size(), 1u);
    auto unknown = answer(services.app, "subscribe_level", {{"channel", {{"id", 8}}}});
    EXPECT_FALSE(unknown.ok);
    // An argument that can't be resolved is answered with plain text, unlike the refusals further
    // down, which are records with a "kind".
    EXPECT_TRUE(unknown.value.is_string());

    // The fake's state is set before the request, so "granted" is the state found afterwards and
    // the event tells the page about it.
    services.permissions->set(Permission::Accessibility, PermissionState::Granted);
    services.app.clear_events();
    auto granted = answer(services.app, "request_permission", {{"permission", "accessibility"}});
    ASSERT_TRUE(granted.ok);
    EXPECT_EQ(granted.value, "granted");
    EXPECT_TRUE(emitted(services.app, "status-changed"));

    services.permissions->state().open_result =
        tl::make_unexpected(voxlane_permissions::error::PermissionError::no_settings_pane());
    auto pane = answer(services.app, "open_permission_settings", {{"permission", "microphone"}});
    EXPECT_FALSE(pane.ok);
    EXPECT_EQ(pane.value["kind"], "permissionPaneUnsupported");
    // A failure without parameters still carries an empty object, not null, so the key can be read
    // in every error record tested here.
    EXPECT_EQ(pane.value["params"], Json::object());
}

TEST(OpenLinkCommand, RefusesEverythingButPlainHttpsAddresses) {
    Services services;
    // The fixed part has 20 characters, so the whole address has 2068 and is refused for its
    // length although its form is fine.
    const std::string long_address = "https://example.org/" + std::string(2048, 'a');
    // The list mixes literals with a pointer into long_address, which therefore has to be a named
    // string that lives as long as the loop. Two entries have the right scheme but no host.
    for (const std::string url : {"http://example.org", "https://", "https:///etc/passwd", long_address.c_str(),
                                  "file:///etc/passwd", "javascript:alert(1)"}) {
        auto reply = answer(services.app, "open_link", {{"url", url}});
        EXPECT_FALSE(reply.ok) << url;
        EXPECT_EQ(reply.value["kind"], "linkNotOpened") << url;
        // Only the beginning is compared, since the refused address is quoted after it and differs
        // from case to case.
        EXPECT_EQ(reply.value["detail"].get<std::string>().rfind("only https:// addresses are opened, not \"", 0), 0u)
            << reply.value;
        EXPECT_EQ(reply.value["params"], Json::object());
    }
}

TEST(ShortcutCommands, SuspendTwiceAndResumeWhenNotSuspended) {
    Services services;
    // A copy of the call log, to show that resuming without a suspension doesn't touch the
    // shortcut service at all.
    const auto before = services.app.shortcuts().calls();
    auto resumed = answer(services.app, "resume_shortcuts");
    ASSERT_TRUE(resumed.ok);
    EXPECT_EQ(resumed.value.dump(), R"({"suspended":false,"failures":[],"source":"none",)"
                                    R"("triggers":{"dictation":null,"pasteLast":null}})");
    EXPECT_EQ(services.app.shortcuts().calls(), before);

    auto first = answer(services.app, "suspend_shortcuts");
    auto second = answer(services.app, "suspend_shortcuts");
    EXPECT_EQ(first.value["suspended"], true);
    EXPECT_EQ(second.value["suspended"], true);
    auto calls = services.app.shortcuts().calls();
    // Counting the call shows that the second suspension finds nothing left to do: the combination
    // is given back once, not twice.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "unregister Ctrl+Alt+Space"), 1);
    EXPECT_TRUE(services.app.shortcuts().registered().empty());

    // Closing the window ends the suspension.
    ASSERT_TRUE(answer(services.app, "close_window").ok);
    EXPECT_EQ(answer(services.app, "shortcut_status").value["suspended"], false);
    // The combination must really be registered again; the status flag alone would not show that
    // the shortcut works.
    EXPECT_EQ(services.app.shortcuts().registered(), std::set<std::string>{"Ctrl+Alt+Space"});
}

TEST(ShortcutCommands, CheckAgainstBoundOtherRoleAndOtherClients) {
    Services services;
    // The fake treats this combination as taken by another client, which can only be found out by
    // trying to register it.
    services.app.shortcuts().hold_elsewhere("Control+Shift+K");
    // Besides the outcome, each case says whether the service had to be asked, because a check
    // that can be decided from the settings should not register anything.
    struct Case {
        std::string role;
        std::string shortcut;
        std::optional<std::string> kind;  // none: answers null
        bool tries_the_service;
    };
    // Spellings are normalised before comparing: "Control+Option+space" is the role's own
    // "Ctrl+Alt+Space" and passes without a trial, while the same keys for the other role are a
    // duplicate. Only the last two, well formed and unbound, reach the service.
    const std::vector<Case> cases = {
        {"hotkey", "Ctrl+Alt+Space", std::nullopt, false},
        {"hotkey", "Control+Option+space", std::nullopt, false},
        {"pasteLast", "Option+Control+Space", "shortcutDuplicate", false},
        {"hotkey", "Space", "shortcutNoModifier", false},
        {"hotkey", "Alt+", "shortcutInvalid", false},
        {"pasteLast", "Control+Shift+K", "shortcutInUse", true},
        {"pasteLast", "Control+Shift+V", std::nullopt, true},
    };
    for (const auto& c : cases) {
        const auto before = services.app.shortcuts().calls();
        auto reply = answer(services.app, "check_shortcut", {{"role", c.role}, {"shortcut", c.shortcut}});
        if (c.kind) {
            EXPECT_FALSE(reply.ok) << c.shortcut;
            EXPECT_EQ(reply.value["kind"], *c.kind) << c.shortcut;
            if (*c.kind == "shortcutDuplicate") {
                // The combination is reported in normalised names but in the order it was sent:
                // "Option+Control+Space" becomes "Alt+Ctrl+Space".
                EXPECT_EQ(reply.value["params"]["shortcut"], "Alt+Ctrl+Space");
            }
        } else {
            EXPECT_TRUE(reply.ok) << c.shortcut << " " << reply.value;
            EXPECT_EQ(reply.value, nullptr);
        }
        EXPECT_EQ(services.app.shortcuts().calls().size() > before.size(), c.tries_the_service) << c.shortcut;
        // A trial registration must be undone and must not disturb the bound one, so the set is
        // the same after every case, whether it succeeded or not.
        EXPECT_EQ(services.app.shortcuts().registered(), std::set<std::string>{"Ctrl+Alt+Space"}) << c.shortcut;
    }
    // Suspended, the role's own combination is tried with the service too.
    answer(services.app, "suspend_shortcuts");
    const auto before = services.app.shortcuts().calls().size();
    EXPECT_TRUE(answer(services.app, "check_shortcut", {{"role", "hotkey"}, {"shortcut", "Ctrl+Alt+Space"}}).ok);
    EXPECT_GT(services.app.shortcuts().calls().size(), before);
    // The trial must not end the suspension by leaving the combination registered.
    EXPECT_TRUE(services.app.shortcuts().registered().empty());
}

TEST(DictationCommands, ToggleIsATapAndTheTrialGoesToTheWorker) {
    Services services;
    // Reading the lines also empties them, so this drops what the worker received during the start
    // and the later comparisons see only their own commands.
    services.worker_lines();
    ASSERT_TRUE(answer(services.app, "toggle_dictation").ok);
    // The worker gets a press followed by a release, the same pair as from a real key, so no
    // separate toggle message exists to be handled.
    EXPECT_EQ(services.worker_lines(),
              (std::vector<std::string>{"shortcut Hotkey pressed", "shortcut Hotkey released"}));
    ASSERT_TRUE(answer(services.app, "begin_trial").ok);
    ASSERT_TRUE(answer(services.app, "begin_trial").ok);
    // A repeated trial is passed on again and not swallowed, and starting one doesn't mark the
    // onboarding as done.
    EXPECT_EQ(services.worker_lines(), (std::vector<std::string>{"input", "input"}));
    EXPECT_FALSE(services.config().ui.onboarding_done);
}

TEST(OnboardingCommands, OfferIsTheSameEverywhere) {
    Services services;
    auto reply = answer(services.app, "onboarding_models");
    ASSERT_TRUE(reply.ok);
    // The recommended model is repeated as the first choice, and the order is part of the
    // comparison.
    EXPECT_EQ(reply.value.dump(),
              R"({"recommended":"large-v3-turbo-q5_0","choices":["large-v3-turbo-q5_0","small-q5_1"]})");
}

TEST(ModelCommands, ChecksComeInTheManagersOrder) {
    Services services;
    struct Case {
        std::string command;
        std::string name;
        std::optional<std::string> kind;
    };
    const std::string chosen = services.config().dictation.model;
    // An unknown name is refused before the model's state is looked at. Names are case-sensitive,
    // so "Tiny" is unknown while "tiny" is found, and cancelling when nothing is being downloaded
    // succeeds.
    const std::vector<Case> cases = {
        {"download_model", "silero-v6.2.0", "modelUnknown"},
        {"download_model", "own", "modelUnknown"},
        {"cancel_download", "Tiny", "modelUnknown"},
        {"delete_model", "nope", "modelUnknown"},
        {"use_model", "", "modelUnknown"},
        {"cancel_download", "tiny", std::nullopt},
        {"delete_model", chosen, "modelActive"},
        {"use_model", "tiny", "modelNotReady"},
    };
    for (const auto& c : cases) {
        services.app.clear_events();
        auto reply = answer(services.app, c.command, {{"name", c.name}});
        if (c.kind) {
            EXPECT_FALSE(reply.ok) << c.command << " " << c.name;
            EXPECT_EQ(reply.value["kind"], *c.kind) << c.command << " " << c.name;
            // The name comes back exactly as sent, including the empty one.
            EXPECT_EQ(reply.value["params"]["model"], c.name);
            EXPECT_TRUE(services.app.events().empty()) << c.command;
        } else {
            EXPECT_TRUE(reply.ok) << c.command << " " << reply.value;
        }
    }
    // A model that was never downloaded deletes fine and says so.
    services.app.clear_events();
    auto deleted = answer(services.app, "delete_model", {{"name", "tiny"}});
    EXPECT_TRUE(deleted.ok) << deleted.value;
    EXPECT_TRUE(emitted(services.app, "models-changed"));

    auto list = answer(services.app, "list_models");
    ASSERT_TRUE(list.ok);
    // This pins the number of rows, so a change to the models on offer has to change it here too.
    EXPECT_EQ(list.value["rows"].size(), 17u);
}

TEST(DeviceCommands, DevicesKeepTheirOrderAndAFailureIsDevicesUnavailable) {
    using voxlane_audio::device::DeviceId;
    using voxlane_audio::device::DeviceInfo;
    // Neither the ids nor the default flag are in sorted order, so any reordering on the way would
    // show.
    std::vector<DeviceInfo> devices = {
        DeviceInfo{DeviceId::of("pulse", "b"), "Second", "f32", 48000, 2, false},
        DeviceInfo{DeviceId::of("pulse", "a"), "First", "s16", 44100, 1, true},
    };
    auto listed = voxlane::models::commands::input_device_list(devices);
    ASSERT_TRUE(listed);
    // The id joins its two parts with a colon. Sample format, rate and channel count are left out
    // of the answer.
    EXPECT_EQ(listed->dump(),
              R"([{"id":"pulse:b","description":"Second","isDefault":false},)"
              R"({"id":"pulse:a","description":"First","isDefault":true}])");
    // Having no devices is a valid answer, an empty list, and differs from the failure below.
    EXPECT_EQ(voxlane::models::commands::input_device_list(std::vector<DeviceInfo>{})->dump(), "[]");

    auto failed = voxlane::models::commands::input_device_list(
        tl::make_unexpected(voxlane_audio::error::Error::stream("connection refused")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, voxlane::error::AppErrorKind::DevicesUnavailable);
    // The audio library's own message is kept whole in the detail, while the kind stays general.
    EXPECT_EQ(failed.error().detail, "voxlane-audio: stream error: connection refused");
    EXPECT_TRUE(failed.error().params.empty());
}

TEST(ModelFileCommand, CancelledAnswersNullAndAChoiceKeepsTheModelName) {
    Services::Options options;
    options.config.ui.language = voxlane_core::config::ui::UiLanguage::De;
    Services services(options);
    const auto before = services.config();
    // The dialog's answer is set before the command is sent; nullopt stands for the user closing
    // it without a choice.
    services.app.dialog().answer(std::nullopt);
    services.app.clear_events();
    // This command replies only once the queued tasks have run, so the test uses call and reads
    // the reply afterwards; the helper above would read it too early.
    auto made = call(services.app, "choose_model_file");
    services.app.run_tasks();
    ASSERT_TRUE(made.reply() && made.reply()->ok);
    EXPECT_EQ(made.reply()->value, nullptr);
    EXPECT_TRUE(services.app.events().empty());
    EXPECT_EQ(services.config(), before);
    ASSERT_EQ(services.app.dialog().calls().size(), 1u);
    EXPECT_EQ(services.app.dialog().calls()[0].title, "Sprachmodell-Datei wählen");

    const auto file = services.dir.path() / "own.bin";
    // The dialog may return a file address, but the settings must hold the plain path. The file
    // isn't created here, so choosing doesn't depend on its content.
    services.app.dialog().answer("file://" + file.string());
    auto chosen = call(services.app, "choose_model_file");
    services.app.run_tasks();
    ASSERT_TRUE(chosen.reply() && chosen.reply()->ok) << chosen.reply()->value;
    EXPECT_EQ(chosen.reply()->value["config"]["dictation"]["modelPath"], file.string());
    // The path is stored beside the model name, so the earlier choice of model is still there.
    EXPECT_EQ(chosen.reply()->value["config"]["dictation"]["model"], before.dictation.model);
}

TEST(ModelFileCommand, TitleFollowsTheInterfaceLanguage) {
    using voxlane::locale::Lang;
    EXPECT_EQ(voxlane::models::commands::choose_file_title(Lang::En), "Choose a speech model file");
    EXPECT_EQ(voxlane::models::commands::choose_file_title(Lang::De), "Sprachmodell-Datei wählen");
}

}  // namespace
