// The built program dictating on GNOME's compositor (the headless mutter of
// scripts/test) into a foot terminal: the RemoteDesktop portal in front of
// mutter is the test's, and hands each key to mutter's own RemoteDesktop
// interface, which types it. The sentence must reach the terminal's program
// as text. (Whether the clipboard comes back is the paste tests' concern.)
#include "foot_terminal.hpp"
#include "mutter_keyboard.hpp"
#include "program_on_wayland.hpp"
#include "remote_desktop_portal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace voxlane::e2e;
using voxlane::testing::MutterKeyboard;
using voxlane_paste::testing::FootTerminal;

constexpr const char* kSaid = "Typed into foot on GNOME.";

class GnomeDictation : public ProgramOnWayland {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(set_up("VOXLANE_TEST_MUTTER_DISPLAY", kSaid));
        if (IsSkipped()) return;
        const std::filesystem::path run = std::filesystem::path(socket_).parent_path();
        setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        keyboard_ = std::make_unique<MutterKeyboard>(run / "bus");
        ASSERT_TRUE(keyboard_->ok()) << "mutter's RemoteDesktop took no keys";
        service_ = connect();
        ASSERT_NE(service_, nullptr);
        portal_ = std::make_unique<desktop::testing::FakeRemoteDesktopPortal>(service_);
        portal_->on_key = [this](const desktop::testing::FakeRemoteDesktopPortal::Key& key) {
            keyboard_->key(key.keysym, key.pressed != 0);
        };
        ASSERT_TRUE(own_name(service_, "org.freedesktop.portal.Desktop"));
    }

    void TearDown() override {
        program_ = Process();
        portal_.reset();
        if (service_ != nullptr) g_object_unref(service_);
        ProgramOnWayland::TearDown();
    }

    std::unique_ptr<MutterKeyboard> keyboard_;
    GDBusConnection* service_ = nullptr;
    std::unique_ptr<desktop::testing::FakeRemoteDesktopPortal> portal_;
};

TEST_F(GnomeDictation, TheSentenceReachesTheTerminalAsText) {
    FootTerminal foot(dir("run"));
    ASSERT_TRUE(pump_until([&] { return foot.ready(); }, kStepLimit)) << "foot never started";

    program_ = Process::start({VOXLANE_PROGRAM, "--start"}, program_env(), dir("program.out"));
    ASSERT_TRUE(program_.started());
    ASSERT_TRUE(log_shows("dictation: Recording { mode: Toggle }", kStartLimit));
    ASSERT_TRUE(log_shows("audio: recording from "));
    ASSERT_NO_FATAL_FAILURE(speak());
    ASSERT_TRUE(log_shows("model: loaded on ", kStartLimit));
    auto stop = Process::start({VOXLANE_PROGRAM, "--stop"}, program_env(), dir("stop.out"));
    ASSERT_EQ(stop.wait(kStepLimit), std::optional<int>(0)) << read_text(dir("stop.out"));

    EXPECT_TRUE(pump_until([&] { return foot.typed() == kSaid; }, kStartLimit)) << "foot got: " << foot.typed();
    EXPECT_EQ(portal_->consents_asked(), 1);
    EXPECT_EQ(count_of(log(), "dictation: error"), 0u) << log();
}

}  // namespace
