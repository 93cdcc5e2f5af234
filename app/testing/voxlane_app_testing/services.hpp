#pragma once

// The application services on the in-memory shell: settings in a temporary
// folder, the status hub with scriptable permissions, the model manager, and
// optionally the shortcuts with their worker channel.

#include "voxlane_app_testing/rig.hpp"

#include "app/app_state.hpp"
#include "history/hub.hpp"
#include "dictation/state.hpp"
#include "dictation/worker.hpp"
#include "models/manager.hpp"
#include "status/hub.hpp"

#include <desktop/testing/fake_app.hpp>
#include <voxlane_permissions/testing/fakes.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlane::testing {

class Services {
public:
    struct Options {
        voxlane_core::config::Config config = voxlane_core::config::Config::default_config();
        // Opens the history in the folder with these parts.
        std::optional<history::OpenParts> history;
        std::optional<std::string> locale;
        bool shortcuts = true;  // register HotkeyState over the fake shell's shortcuts
        bool tray = true;       // install the menu-bar icon
        models::ModelsHub::MakeDownloader downloader;
    };

    Services();
    explicit Services(Options options);
    ~Services();

    std::filesystem::path settings_path() const { return dir.path() / "settings.json"; }
    std::filesystem::path models_dir() const { return dir.path() / "models"; }
    voxlane_core::config::Config config() { return app::config_of(app); }
    desktop::testing::FakeTray& tray();
    // Worker messages sent so far, as lines: "shortcut Hotkey pressed", "apply", "keys_lost", "input".
    std::vector<std::string> worker_lines();

    TempDir dir;
    desktop::testing::FakeApp app;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<history::HistoryHub> history;
    voxlane_permissions::testing::FakePermissions* permissions = nullptr;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::optional<dictation::worker::Receiver> worker;
};

// Names of the events recorded since the last call of clear_events().
std::vector<std::string> names(const desktop::testing::FakeApp& app);

}  // namespace voxlane::testing
