// The onboarding of the real page in the program's own shell on a Wayland
// session: the headless sway of scripts/test, whose output grim captures
// for a person to look at the shortcut and accessibility steps.
#include "program_fixture.hpp"

#include <support/private_bus.hpp>

#include <voxlane_stt/engine.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>

namespace voxlane::testing {
namespace {

class WaylandOnboarding : public ProgramShell {
protected:
    void SetUp() override {
        const char* socket = std::getenv("VOXLANE_TEST_WAYLAND_DISPLAY");
        if (socket == nullptr || *socket == '\0') {
            GTEST_SKIP() << "no Wayland compositor (scripts/test starts a headless sway)";
        }
        if (!voxlane_stt::engine::whisper_cpp_available()) {
            GTEST_SKIP() << "whisper.cpp is not part of this build: the model step cannot pass";
        }
        gchar* grim = g_find_program_in_path("grim");
        if (grim == nullptr) GTEST_SKIP() << "grim is not installed (scripts/setup installs it)";
        g_free(grim);
        // Set before GTK starts: the shell, its paste and its shortcuts take
        // the session from here.
        setenv("WAYLAND_DISPLAY", socket, 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        setenv("GDK_BACKEND", "wayland", 1);
        unsetenv("DISPLAY");
        session = desktop::SessionKind::Wayland;
        // A bus of its own (no portal on it), so that its panel and tray stay
        // apart from the X11 tests' running beside it.
        bus_ = std::make_unique<desktop::testing::PrivateBus>();
        if (!bus_->problem().empty()) GTEST_SKIP() << "no D-Bus daemon of the test's own: " << bus_->problem();
        bus_->become_session_bus();
        ProgramShell::SetUp();
    }

    // The compositor's output, once the page has painted, as <name>.png in
    // the build folder.
    void output_shot(const std::string& name) {
        ASSERT_EQ(page("await painted(); return 0;"), "0");
        spin_until([] { return false; }, std::chrono::milliseconds(300));
        const auto path = std::filesystem::path(APP_SCREENSHOT_DIR) / (name + ".png");
        const gchar* argv[] = {"grim", path.c_str(), nullptr};
        gint status = -1;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      nullptr, nullptr, &status, &error) != FALSE;
        if (!ran) {
            ADD_FAILURE() << "grim did not run: " << error->message;
            g_error_free(error);
            return;
        }
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "grim could not capture the output";
    }

    std::unique_ptr<desktop::testing::PrivateBus> bus_;
};

TEST_F(WaylandOnboarding, WalksToTheAccessibilityAndTheShortcutSteps) {
    const auto test_model = std::filesystem::path(VOXLANE_TESTDATA_DIR) / "for-tests-ggml-tiny.bin";
    if (!std::filesystem::exists(test_model)) {
        GTEST_SKIP() << "no test model at " << test_model << " (see ../shared/testdata)";
    }
    first_start();
    start();
    ASSERT_NE(main_window(), nullptr) << "the window is not shown while the onboarding is not done";

    // Sway offers the protocols the paste needs: the step has nothing to allow.
    EXPECT_EQ(page(std::string(onboarding_to_accessibility) + "return document.querySelector('#onb-title').textContent;"),
              "\"Let voxlane paste for you\"");
    output_shot("wayland-onboarding-accessibility");

    chosen_file = "file://" + std::filesystem::canonical(test_model).string();
    EXPECT_EQ(page("await click('Continue'); await until('the model offer', () => shows('Recommended for this computer'));" +
                   std::string(onboarding_own_model) + R"js(
        await click('Continue');
        await until('the shortcut step', () => shows('Your shortcut and language'));
        return document.querySelector('#onb-title').textContent;
    )js"),
              "\"Your shortcut and language\"");
    output_shot("wayland-onboarding-hotkey");
}

}  // namespace
}  // namespace voxlane::testing
