#pragma once

// The start-up composition: opens the settings and the history, registers
// the shared states the commands reach, installs the tray icon, wires the
// dictation, then applies the visible start settings.

#include "history/hub.hpp"
#include "login/login.hpp"

#include <desktop/app.hpp>
#include <voxlane_permissions/permission.hpp>

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlane::main {

// What the setup step runs over; the system's services in the program,
// fakes and temporary folders in tests.
struct Parts {
    std::filesystem::path config_dir;  // holds "settings.json"
    std::filesystem::path data_dir;    // holds "history.sqlite" and "models"
    std::optional<std::string> locale;
    history::OpenParts history;
    std::unique_ptr<voxlane_permissions::permission::Permissions> permissions;
    std::shared_ptr<login::LoginItem> login;
};

// The XDG folders of this user and the system's services.
tl::expected<Parts, desktop::Error> system_parts();

// The setup step: runs once on the main thread when the loop is ready. An
// error stops start-up; everything else that fails is logged and skipped.
tl::expected<void, desktop::Error> setup(desktop::App& app, Parts parts);

// The other launch of the single-instance channel: shows the window.
void on_second_launch(desktop::App& app);

}  // namespace voxlane::main
