#pragma once

// The live picture of the dictation for the front end: what the runtime last
// reported, the permission states, and the one level-meter subscription.

#include "ipc/session_status.hpp"
#include "ipc/shortcut_status.hpp"
#include "error/app_error.hpp"
#include "ipc/status.hpp"
#include "status/key_labels.hpp"

#include <voxlane_core/dictation.hpp>
#include <voxlane_permissions/permission.hpp>

#include <desktop/app.hpp>
#include <desktop/channel.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace voxlane::status {

namespace model {

struct Live {
    std::optional<ipc::status::LastDictation> last;
    std::optional<std::string> input_fallback;
    std::optional<std::filesystem::path> own_loaded;
    std::optional<std::filesystem::path> own_failed;
    voxlane_core::dictation::State dictation = voxlane_core::dictation::state::Idle{};
    ipc::status::ModelState model = ipc::status::ModelState::Ready;
    // Whether a panel shows the tray icon (and so its menu and Quit).
    bool tray_available = true;
    // The speech engine cannot run: the folder of its libraries.
    std::optional<std::filesystem::path> engine_damaged;
};

}  // namespace model

// One change the dictation runtime reports.
namespace change {
struct Show {
    voxlane_core::dictation::State dictation;
    ipc::status::ModelState model;
};
struct Last {
    ipc::status::LastDictation last;
};
struct InputFallback {
    std::optional<std::string> saved;
};
struct OwnLoaded {
    std::filesystem::path path;
};
struct OwnFailed {
    std::filesystem::path path;
};
struct TrayHost {
    bool present = false;
};
struct EngineDamaged {
    std::filesystem::path folder;
};
}  // namespace change
using Change = std::variant<change::Show, change::Last, change::InputFallback, change::OwnLoaded, change::OwnFailed,
                            change::TrayHost, change::EngineDamaged>;

// The front end's status payload.
struct Status {
    voxlane_core::dictation::State dictation;
    voxlane_permissions::permission::PermissionState microphone;
    voxlane_permissions::permission::PermissionState accessibility;
    ipc::status::ModelState model;
    std::string model_name;
    std::vector<std::string> hotkey;
    std::optional<std::vector<std::string>> paste_last_hotkey;
    ipc::ShortcutStatus shortcuts;
    std::optional<ipc::status::LastDictation> last;
    bool tray_available = true;
    // Whether open_permission_settings has the microphone's settings to open.
    bool sound_settings = false;
    std::optional<std::string> input_fallback;
    ipc::SessionStatus session;
    // While idle, the dictation shows that the engine cannot run instead.
    std::optional<std::filesystem::path> engine_damaged;
};

nlohmann::ordered_json to_json(const Status& status);

// The application error shown for a dictation error.
// pasted: the take's text was pasted before the error (a loss after speech).
error::AppError dictation_error(voxlane_core::dictation::ErrorKind kind, bool pasted);
// The error shown while the speech engine cannot run: reinstalling mends it.
error::AppError engine_damaged_error(const std::filesystem::path& folder);

// What the status reads from and sets off in the modules above it; filled in
// by the composition, which knows them.
struct Hooks {
    // The shortcuts' state for the payload.
    std::function<ipc::ShortcutStatus(desktop::App&)> shortcuts;
    // Runs after each "status-changed", still in the order of the snapshots.
    std::function<void(desktop::App&)> after_changed;
    // The session and its paste method; X11 with XTEST when not given.
    std::function<ipc::SessionStatus(desktop::App&)> session;
};

class StatusHub {
public:
    StatusHub(std::unique_ptr<voxlane_permissions::permission::Permissions> permissions, model::Live live, Hooks hooks)
        : permissions_(std::move(permissions)), live_(std::move(live)), hooks_(std::move(hooks)) {}

    voxlane_permissions::permission::Permissions& permissions() { return *permissions_; }
    // What the layout prints on the shortcuts' keys.
    KeyLabels& key_labels() { return key_labels_; }
    const Hooks& hooks() const { return hooks_; }
    model::Live live();
    void apply(const Change& change);
    // Replaces (and releases) the previous subscription.
    void subscribe_level(std::shared_ptr<desktop::Channel> channel);
    // Sends {"dbfs":…}; a failed send ends the subscription.
    void send_level(float dbfs);
    bool level_subscribed();
    // Held from a snapshot to its emit, so that status events leave in the
    // order of their snapshots and the last one shows the last state.
    std::mutex& emit_order() { return emit_mutex_; }

private:
    std::mutex emit_mutex_;
    std::unique_ptr<voxlane_permissions::permission::Permissions> permissions_;
    std::mutex live_mutex_;
    model::Live live_;
    const Hooks hooks_;
    KeyLabels key_labels_;
    std::mutex level_mutex_;
    std::shared_ptr<desktop::Channel> level_;
};

std::optional<Status> snapshot(desktop::App& app);
// Emits "status-changed", then runs the after_changed hook.
void changed(desktop::App& app);
void update(desktop::App& app, Change change);
void send_level(desktop::App& app, float dbfs);

}  // namespace voxlane::status
