/*
 * Drives the shell's window functions against a fake application and checks what reaches its main
 * window. Showing, hiding, closing, language, theme and exit requests go in through the shell or
 * the fake app; the fake records window calls, emitted events and exit codes. Window failures are
 * injected by operation name, and the log capture shows how the shell reported them. Work the app
 * has queued runs only when a test calls run_pending or drain, so these come before the checks
 * that depend on it.
 */
#include "voxlane_app_testing/services.hpp"

#include "glue/put_settings.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

namespace {

using namespace voxlane;
namespace vt = voxlane::testing;
using desktop::testing::FakeWindow;

class WindowControl : public ::testing::Test {
protected:
    // Declared before the services, so it captures from before they start until after they are
    // gone.
    vt::LogCapture log{{"voxlane::shell"}};
    vt::Services svc;
    FakeWindow& main() { return *svc.app.fake_window("main"); }
};

TEST_F(WindowControl, ShowingOpensTheViewAfterTheWindow) {
    shell::show_main(svc.app, ipc::View::Changelog);
    EXPECT_EQ(main().calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_TRUE(main().is_visible());
    // Payloads are JSON text, hence the quotes inside the string.
    EXPECT_EQ(svc.app.payloads("navigate"), std::vector<std::string>{"\"changelog\""});

    // Drops the first navigation, so the empty list below speaks for the showing without a view
    // alone.
    svc.app.clear_events();
    shell::show_main(svc.app, std::nullopt);
    EXPECT_TRUE(svc.app.events().empty());
}

TEST_F(WindowControl, AFailedShowingStillNavigates) {
    // The failing call is still recorded, but focus is no longer tried after it; the navigation
    // goes out all the same.
    main().failures.set("show", "no display");
    shell::show_main(svc.app, ipc::View::Models);
    EXPECT_EQ(main().calls(), (std::vector<std::string>{"unminimize", "show"}));
    EXPECT_EQ(svc.app.payloads("navigate"), std::vector<std::string>{"\"models\""});
    EXPECT_TRUE(log.wait_for("shell: cannot show the main window: no display"));
}

// The window's page starts in the interface language in force: the system's
// for the setting System, else the setting, after every change of it.
TEST(WindowLanguage, ThePageStartsInTheInterfaceLanguageInForce) {
    vt::Services::Options options;
    options.locale = "de_DE.UTF-8";
    vt::Services svc(options);
    FakeWindow& window = *svc.app.fake_window("main");
    shell::apply_language(svc.app);
    EXPECT_EQ(window.language(), "de");
    // English comes first so that System has something to change: the window already stands at
    // "de", and a System row in front would pass even if nothing were applied.
    for (const auto& [setting, expected] : {std::pair{voxlane_core::config::ui::UiLanguage::En, "en"},
                                           std::pair{voxlane_core::config::ui::UiLanguage::System, "de"}}) {
        auto config = svc.config();
        config.ui.language = setting;
        ASSERT_TRUE(glue::put_settings(svc.app, config));
        svc.app.run_pending();
        EXPECT_EQ(window.language(), expected);
    }
}

TEST_F(WindowControl, NoMainWindowMeansNoNavigation) {
    // An app without any window, unlike the fixture's own; the log capture still belongs to the
    // fixture.
    desktop::testing::FakeApp bare;
    shell::show_main(bare, ipc::View::Settings);
    EXPECT_TRUE(bare.events().empty());
    EXPECT_TRUE(log.wait_for("shell: no main window to show"));
}

TEST_F(WindowControl, ClosingHidesAndResumesTheShortcuts) {
    // Suspending unregisters the shortcuts, so the one found after closing must have been
    // registered again by the close.
    dictation::suspend(svc.app);
    EXPECT_TRUE(svc.app.shortcuts().registered().empty());
    shell::show_main(svc.app, std::nullopt);

    svc.app.close_window("main");
    EXPECT_FALSE(main().is_visible());
    EXPECT_EQ(svc.app.shortcuts().registered(), std::set<std::string>{"Ctrl+Alt+Space"});
}

TEST_F(WindowControl, ClosingWithNoPanelShowingTheTrayEndsTheProgram) {
    // Each row: whether a panel shows the tray when the window is closed.
    for (const bool panel : {false, true}) {
        SCOPED_TRACE(panel ? "a panel shows the tray" : "no panel shows the tray");
        // Fresh services for each row, since an exit code or a hidden window from one row would
        // carry over into the next.
        vt::Services services;
        services.tray().set_host_present(panel);
        services.app.drain();
        shell::show_main(services.app, std::nullopt);
        services.app.close_window("main");
        services.app.drain();
        EXPECT_EQ(services.app.exit_code(), panel ? std::nullopt : std::optional<int>(0));
        // With a panel the window hides and no exit code is set; without one the program exits
        // with 0 and the window is not hidden first.
        EXPECT_EQ(services.app.fake_window("main")->is_visible(), !panel);
    }
}

TEST_F(WindowControl, HidingTheAppHidesWindowAndApplication) {
    // Hiding the window is made to fail, to show that the application is hidden regardless.
    svc.app.fake_window("main")->failures.set("hide", "gone");
    shell::hide_app(svc.app);
    EXPECT_EQ(svc.app.application_hides(), 1);
    EXPECT_TRUE(log.wait_for("shell: cannot hide the main window: gone"));
}

TEST_F(WindowControl, OnlyAnExitWithACodeEndsTheProgram) {
    // A request without a code leaves the program running even after the queue is drained; 0 is a
    // code like any other and ends it.
    svc.app.request_exit(std::nullopt);
    svc.app.drain();
    EXPECT_FALSE(svc.app.exit_code());
    svc.app.request_exit(0);
    svc.app.drain();
    EXPECT_EQ(svc.app.exit_code(), 0);
}

TEST_F(WindowControl, ThemeSystemAfterDarkFollowsTheSystemAgain) {
    using voxlane_core::config::ui::Theme;
    // Dark is set first so that System has to replace an explicit choice.
    shell::apply_theme(svc.app, Theme::Dark);
    EXPECT_EQ(main().theme(), desktop::Theme::Dark);
    shell::apply_theme(svc.app, Theme::System);
    EXPECT_EQ(main().theme(), desktop::Theme::System);
}

}  // namespace
