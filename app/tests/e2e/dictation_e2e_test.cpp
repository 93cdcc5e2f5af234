// The built program end to end on the test services: dictations by the
// shortcut with speech on the virtual microphone and the real engine (a
// model that says one sentence) into a text field and into xterm, a second
// launch, the last text pasted again by its own shortcut, Quit from the tray
// menu, and both takes in the history.
#include "tray_menu.hpp"

#include <voxlane_history/clock.hpp>
#include <voxlane_history/history.hpp>
#include <voxlane_history/testing/fakes.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

// Last: it brings Xlib, whose macros clash with other names.
#include "dictation_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace voxlane::e2e;

class DictationEndToEnd : public DictationFixture {};

TEST_F(DictationEndToEnd, DictatesHandsOverAndQuitsFromTheTray) {
    ASSERT_NO_FATAL_FAILURE(write_settings());
    ASSERT_NO_FATAL_FAILURE(show_target());
    const fs::path shots = VOXLANE_SCREENSHOT_DIR;

    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(log_shows("hotkey: PasteLast registered", 1, kStartLimit));
    EXPECT_EQ(count_of(log(), "model: the own file loaded, it counts as verified"), 1u);
    // The voice-activity model was already there: nothing is fetched.
    EXPECT_EQ(count_of(log(), "model: fetching the Silero VAD"), 0u);
    // Onboarding is done, but no panel on the test's bus shows tray icons:
    // the window is the way in, so it shows at start.
    EXPECT_TRUE(log_shows("tray: no panel shows tray icons"));
    ASSERT_TRUE(pump_until([] { return shown_window_titled("voxlane ") != 0; }, kStepLimit)) << "no window at start";

    // A second launch hands over to the running program, which shows its
    // window (where the dictation's status is seen below).
    auto second = Process::start({VOXLANE_PROGRAM}, program_env(), dir("second.out"));
    ASSERT_TRUE(second.started());
    const auto handed = second.wait(kStepLimit);
    ASSERT_TRUE(handed.has_value()) << "the second launch did not end";
    EXPECT_EQ(*handed, 0) << read_text(dir("second.out"));
    ASSERT_TRUE(log_shows("shell: second launch, showing the window"));
    EXPECT_EQ(count_of(log(), "start: voxlane "), 1u) << "the second launch started a program of its own";
    ASSERT_TRUE(pump_until([] { return shown_window_titled("voxlane ") != 0; }, kStepLimit)) << "no window appeared";

    // The first take goes into the test's text field.
    ASSERT_NO_FATAL_FAILURE(focus_target());
    ASSERT_NO_FATAL_FAILURE(dictate_held(1, "voxlane-e2e-recording.png"));
    EXPECT_TRUE(pump_until([&] { return gtk_entry_get_text(entry_) == kSaid; }, kStepLimit))
        << "the field holds: " << gtk_entry_get_text(entry_);
    pump_until([] { return false; }, 2s);  // let the page show the outcome
    EXPECT_TRUE(save_screen(shots / "voxlane-e2e-after-dictation.png"));
    // The shortcut pastes the same text again after it.
    ASSERT_NO_FATAL_FAILURE(paste_last_by_shortcut());
    const std::string twice = std::string(kSaid) + std::string(kSaid);
    EXPECT_TRUE(pump_until([&] { return gtk_entry_get_text(entry_) == twice; }, kStepLimit))
        << "the field holds: " << gtk_entry_get_text(entry_);

    // The second into xterm's prompt, which the Enter then takes.
    ASSERT_NO_FATAL_FAILURE(start_terminal());
    ASSERT_NO_FATAL_FAILURE(dictate_held(2, nullptr));
    pump_until([] { return false; }, 1s);  // let xterm draw the line
    EXPECT_TRUE(save_screen(shots / "voxlane-e2e-terminal.png"));
    ASSERT_NO_FATAL_FAILURE(paste_last_by_shortcut());
    pump_until([] { return false; }, 500ms);  // let xterm take the paste
    key(XK_Return, true);
    key(XK_Return, false);
    EXPECT_TRUE(pump_until([&] { return read_text(dir("line")) == twice; }, kStepLimit))
        << "the prompt read: \"" << read_text(dir("line")) << "\"";
    EXPECT_EQ(std::string(gtk_entry_get_text(entry_)), twice) << "the terminal's take reached the field as well";

    // Quit from the tray's menu, as a panel would send it.
    auto menu = TrayMenu::connect(bus_address_);
    ASSERT_TRUE(menu.has_value()) << menu.error();
    tl::expected<std::string, std::string> owner = tl::unexpected(std::string("not looked for"));
    tl::expected<std::string, std::string> path = tl::unexpected(std::string("not looked for"));
    tl::expected<int, std::string> quit = tl::unexpected(std::string("not looked for"));
    // The indicator exports its menu once it has its bus; poll for it.
    pump_until(
        [&] {
            owner = menu->connection_of(program_.pid());
            if (owner) path = menu->menu_path(*owner);
            if (owner && path) quit = menu->item_id(*owner, *path, "Quit voxlane");
            return quit.has_value();
        },
        kStepLimit);
    ASSERT_TRUE(owner.has_value()) << owner.error();
    ASSERT_TRUE(path.has_value()) << path.error();
    ASSERT_TRUE(quit.has_value()) << quit.error();
    ASSERT_TRUE(menu->click(*owner, *path, *quit).has_value());
    const auto code = program_.wait(kStepLimit);
    ASSERT_TRUE(code.has_value()) << "Quit did not end the program";
    EXPECT_EQ(*code, 0);

    const std::string final_log = log();
    EXPECT_TRUE(lines_with(final_log, "][ERROR]").empty()) << final_log;

    // What the history holds after the take.
    voxlane_history::Result<voxlane_history::History> history =
        voxlane_history::History::open(dir("data") / kAppFolder / "history.sqlite",
                                       std::make_shared<voxlane_history::clock::SystemClock>(),
                                       std::make_shared<voxlane_history::testing::FakeKeyStore>());
    ASSERT_TRUE(history.has_value());
    const auto stored = history->list(std::nullopt, std::nullopt);
    ASSERT_TRUE(stored.has_value());
    std::vector<std::pair<std::string, std::string>> takes;
    for (const auto& entry : stored->entries) {
        const auto* item = std::get_if<voxlane_history::item::Item>(&entry);
        ASSERT_NE(item, nullptr) << "an unreadable entry";
        takes.emplace_back(item->text, item->target_app.value_or("?"));
    }
    // Newest first; the terminal's take names xterm.
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0].first, kSaid);
    EXPECT_EQ(takes[0].second, "XTerm");
    EXPECT_EQ(takes[1].first, kSaid);
}

}  // namespace
