// The onboarding and the history view of the real page in the program's own
// shell, driven the way a person would: by the page's buttons and fields.
#include "program_fixture.hpp"

#include "app/app_state.hpp"
#include "settings/settings.hpp"
#include "status/hub.hpp"

#include <voxlane_base/testing/test_data.hpp>
#include <voxlane_stt/engine.hpp>
#include <voxlane_stt_testing/speaking_model.hpp>

#include <fmt/format.h>

namespace voxlane::testing {
namespace {

using voxlane_permissions::permission::Permission;
using voxlane_permissions::permission::PermissionState;

// Runs a program to its end while the main loop goes on; its exit status.
std::optional<int> run_to_end(const std::vector<std::string>& args) {
    std::vector<const gchar*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, nullptr);
    if (process == nullptr) return std::nullopt;
    bool ended = false;
    g_subprocess_wait_async(
        process, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &ended);
    spin_until([&] { return ended; }, std::chrono::seconds(60));
    std::optional<int> status;
    if (ended && g_subprocess_get_if_exited(process)) status = g_subprocess_get_exit_status(process);
    g_object_unref(process);
    return status;
}

// The shortcut held down in the focused window while `speech` plays into
// the virtual microphone, then let go; on the shortcut's default keys.
::testing::AssertionResult dictate_held(const std::filesystem::path& speech,
                                        const std::function<bool()>& listening) {
    if (run_to_end({"xdotool", "keydown", "ctrl+alt+space"}) != 0) {
        return ::testing::AssertionFailure() << "xdotool cannot press the shortcut";
    }
    const bool heard = spin_until(listening, std::chrono::seconds(30));
    const auto played = heard ? run_to_end({"paplay", "--device=voxlane_sink", speech.string()}) : std::nullopt;
    run_to_end({"xdotool", "keyup", "space", "keyup", "alt", "keyup", "ctrl"});
    if (!heard) return ::testing::AssertionFailure() << "the recording never started";
    if (played != 0) return ::testing::AssertionFailure() << "paplay could not play " << speech;
    return ::testing::AssertionSuccess();
}

TEST_F(ProgramShell, OnboardingWalksFromTheWelcomeToDone) {
    const auto vocabulary = std::filesystem::path(VOXLANE_TESTDATA_DIR) / "for-tests-ggml-tiny.bin";
    if (!std::filesystem::exists(vocabulary)) {
        GTEST_SKIP() << "no test model at " << vocabulary << " (see ../shared/testdata)";
    }
    if (!voxlane_stt::engine::whisper_cpp_available()) {
        GTEST_SKIP() << "whisper.cpp is not part of this build: no model can load, so the onboarding cannot pass its model step";
    }
    // The user's own model file, one that says a sentence whatever it hears;
    // the path as the system's file dialog gives it.
    const auto written = dir.path() / "speaking-model.bin";
    ASSERT_TRUE(voxlane_stt::testing::write_speaking_model(vocabulary, voxlane_stt::testing::kSpokenSentence, written));
    const auto model = std::filesystem::canonical(written);
    first_start();
    // X11 needs no Accessibility grant.
    permissions.set(Permission::Accessibility, PermissionState::NotNeeded);
    start();
    ASSERT_NE(main_window(), nullptr) << "the window is not shown while the onboarding is not done";

    ASSERT_EQ(page("await until('the welcome', () => shows('Dictate into any app')); return 0;"), "0");
    screenshot("program-onboarding-welcome");

    EXPECT_EQ(page(std::string(onboarding_to_accessibility) + R"js(
        await click('Continue');
        await until('the model offer', () => shows('Recommended for this computer'));
        return document.querySelector('#onb-title').textContent;
    )js"),
              "\"Choose a speech model\"");
    screenshot("program-onboarding-model");

    // No model can be downloaded here: the user chooses a model file of
    // their own, which the real engine loads.
    chosen_file = "file://" + model.string();
    EXPECT_EQ(page(std::string(onboarding_own_model) + "return ready.textContent.trim();"),
              "\"✓speaking-model.bin is ready\"");
    screenshot("program-onboarding-model-ready");

    // The shortcut step completes once the X11 shortcut is grabbed.
    EXPECT_EQ(page(R"js(
        await click('Continue');
        await until('the shortcut step', () => shows('Your shortcut and language'));
        await until('the shortcut grabbed', () => !named('button', 'Continue').disabled);
        return document.querySelector('#onb-language').value;
    )js"),
              "\"en\"");
    screenshot("program-onboarding-hotkey");
    EXPECT_EQ(page(R"js(
        await click('Continue');
        await until('the trial', () => shows('Waiting for your dictation.'));
        return named('button', 'Done').disabled;
    )js"),
              "true");
    screenshot("program-onboarding-try");

    const char* pulse = std::getenv("PULSE_SERVER");
    auto speech = voxlane_base::testing::speech_wav("en", "Dictation turns speech into text on this computer.");
    if (pulse != nullptr && *pulse != '\0' && speech) {
        // The trial for real: into the page's own field, the shortcut held
        // while speech plays into the virtual microphone (scripts/test's
        // PulseAudio), the sentence recognised and pasted.
        GtkWindow* window = main_window();
        ASSERT_NE(window, nullptr);
        // No window manager on Xvfb: the focus is set here, as a click would.
        gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(window)), GDK_CURRENT_TIME);
        gtk_widget_grab_focus(gtk_bin_get_child(GTK_BIN(window)));
        ASSERT_TRUE(spin_until([window] { return gtk_window_has_toplevel_focus(window) != FALSE; }, std::chrono::seconds(30)))
            << "the window never got the focus";
        ASSERT_EQ(page("document.querySelector('#onb-try').focus(); await painted(); return document.activeElement.id;"),
                  "\"onb-try\"");
        ASSERT_TRUE(dictate_held(*speech, [this] { return page("return shows('Listening…');") == "true"; }));
        EXPECT_EQ(page(R"js(
            await until('the trial counted', () => shows('It works.'), 90000);
            return document.querySelector('#onb-try').value;
        )js"),
                  "\"" + std::string(voxlane_stt::testing::kSpokenSentence.substr(1)) + "\"");
    } else {
        // Without the test's PulseAudio there is no microphone to speak
        // into: the status gets the last dictation the way the runtime
        // reports a pasted one.
        status::update(*app, status::change::Last{ipc::status::LastDictation{
                                 "Hello from the trial dictation.", ipc::status::Latency{1200, 900, 300, 30, 0.25f}}});
        EXPECT_EQ(page("await until('the trial counted', () => shows('It works.')); return 0;"), "0");
    }
    screenshot("program-onboarding-try-done");
    EXPECT_EQ(page(R"js(
        await click('Done');
        await until('the finish page', () => shows('voxlane lives in the system tray now'));
        return [...document.querySelectorAll('.onboarding-rail button')].every((b) => b.disabled && b.className === 'onboarding-done');
    )js"),
              "true");
    screenshot("program-onboarding-finish");
    EXPECT_TRUE(log.wait_for("onboarding: trial dictation allowed"));
    const auto settings = settings_file();
    EXPECT_EQ(settings["ui"]["onboarding_done"], true);
    EXPECT_EQ(settings["dictation"]["model_path"], model.string());

    EXPECT_EQ(page(R"js(
        await click('Close');
        await until('the frame', () => document.querySelector('.frame'));
        return 0;
    )js"),
              "0");
    EXPECT_TRUE(spin_until([this] { return main_window() == nullptr; }, std::chrono::seconds(30)))
        << "Close did not hide the window";
}

// One dictation as the history stores it; every fifth names a meeting.
voxlane_history::item::NewItem dictation(int n) {
    static const char* const texts[] = {
        "Let's move the meeting with the design team to Thursday afternoon.",
        "Please send me the invoice for the new office chairs by Friday.",
        "The build on the main branch is green again after the fix.",
        "Remind me to call the dentist tomorrow morning at nine.",
        "Thanks for the quick review, I merged the change an hour ago.",
    };
    voxlane_history::item::NewItem item;
    item.text = fmt::format("{} ({})", texts[n % 5], n);
    item.language = "en";
    item.model = "small-q5_1";
    item.target_app = n % 2 == 0 ? "Firefox" : "Thunderbird";
    item.audio_ms = 2000 + 37 * static_cast<std::uint64_t>(n);
    item.speech_ms = 1500;
    item.decode_ms = 400;
    item.paste_ms = 25;
    item.rtf = 0.2f;
    return item;
}

// Open at login for a program whose path no autostart entry can hold (not
// UTF-8): the switch in the window shows the refusal and stays off, and the
// settings keep it off.
TEST_F(ProgramShell, OpenAtLoginRefusedShowsAtTheSwitchAndStaysOff) {
    {
        auto earlier = settings::Settings::open(config_dir() / "settings.json", std::nullopt,
                                                std::chrono::system_clock::now());
        auto config = earlier.config();
        config.ui.onboarding_done = true;
        ASSERT_TRUE(earlier.update(config));
    }
    const std::filesystem::path folder = dir.path() / std::string("caf\xe9");
    std::filesystem::create_directories(folder);
    login_item = std::make_shared<login::Autostart>(dir.path() / "autostart", folder / "voxlane");
    start();
    shell::show_main(*app, std::nullopt);

    EXPECT_EQ(page(R"js(
        await until('the frame', () => document.querySelector('.frame'));
        await click('Appearance');
        const toggle = await until('the login switch', () => named('[role=switch]', 'Open at login'));
        toggle.click();
        await until('the refusal', () => shows('The settings could not be saved.'));
        await painted();
        return [toggle.getAttribute('aria-checked'), named('[role=switch]', 'Open at login').getAttribute('aria-checked')];
    )js"),
              R"(["false","false"])");
    screenshot("program-login-refused");
    EXPECT_EQ(settings_file()["ui"]["open_at_login"], false);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "autostart" / "com.velkorin.voxlane.desktop"));
}

TEST_F(ProgramShell, HistoryViewPagesThroughStoredDictationsAndSearches) {
    {
        auto earlier = settings::Settings::open(config_dir() / "settings.json", std::nullopt,
                                                std::chrono::system_clock::now());
        auto config = earlier.config();
        config.ui.onboarding_done = true;
        ASSERT_TRUE(earlier.update(config));
    }
    start();
    if (panel) {
        EXPECT_EQ(main_window(), nullptr) << "the window shows although the onboarding is done";
    }
    auto state = app->state<app::AppState>();
    ASSERT_NE(state, nullptr);
    for (int n = 1; n <= 60; ++n) state->history()->store_now(dictation(n));
    shell::show_main(*app, std::nullopt);

    EXPECT_EQ(page(R"js(
        await until('the frame', () => document.querySelector('.frame'));
        await click('History');
        await until('the first page', () => shows('50 of 60 transcriptions'));
        return document.querySelectorAll('li.history-hitem').length;
    )js"),
              "50");
    screenshot("program-history");

    EXPECT_EQ(page(R"js(
        await click('Show more');
        await until('the second page', () => shows('60 of 60 transcriptions'));
        return [document.querySelectorAll('li.history-hitem').length, named('button', 'Show more') === undefined];
    )js"),
              "[60,true]");

    // Twelve of the sixty name a meeting; the search ignores case.
    EXPECT_EQ(page(R"js(
        type(document.querySelector('input[type=search]'), 'MEETING');
        await until('the matches', () => shows('12 of 60 transcriptions'));
        const rows = [...document.querySelectorAll('li.history-hitem')];
        return [rows.length, rows.every((r) => r.textContent.includes('meeting'))];
    )js"),
              "[12,true]");
    screenshot("program-history-search");

    EXPECT_EQ(page(R"js(
        type(document.querySelector('input[type=search]'), '');
        await until('the first page again', () => shows('50 of 60 transcriptions'));
        return 0;
    )js"),
              "0");
    ASSERT_TRUE(app->window("main")->set_theme(desktop::Theme::Dark));
    EXPECT_EQ(page("await until('the dark theme', () => matchMedia('(prefers-color-scheme: dark)').matches); return 0;"),
              "0");
    screenshot("program-history-dark");
}

}  // namespace
}  // namespace voxlane::testing
