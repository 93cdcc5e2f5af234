#pragma once

// The bodies of the general command group, one function per command, each
// reading its own inputs through Args.

#include "commands/dispatch.hpp"
#include "error/app_error.hpp"

namespace voxlane::commands {

// Settings, status, permissions, links and languages.
Answer app_stamp(desktop::App& app, const Args& args);
Answer system_language(desktop::App& app, const Args& args);
Answer get_settings(desktop::App& app, const Args& args);
Answer set_settings(desktop::App& app, const Args& args);
Answer get_status(desktop::App& app, const Args& args);
Answer subscribe_level(desktop::App& app, const Args& args);
Answer request_permission(desktop::App& app, const Args& args);
Answer open_permission_settings(desktop::App& app, const Args& args);
Answer open_link(desktop::App& app, const Args& args);

// Shortcuts and driving a dictation from the page.
Answer suspend_shortcuts(desktop::App& app, const Args& args);
Answer resume_shortcuts(desktop::App& app, const Args& args);
Answer shortcut_status(desktop::App& app, const Args& args);
Answer check_shortcut(desktop::App& app, const Args& args);
Answer toggle_dictation(desktop::App& app, const Args& args);
Answer paste_last_again(desktop::App& app, const Args& args);

// Models, devices and the own model file.
Answer list_input_devices(desktop::App& app, const Args& args);
Answer list_models(desktop::App& app, const Args& args);
Answer download_model(desktop::App& app, const Args& args);
Answer cancel_download(desktop::App& app, const Args& args);
Answer delete_model(desktop::App& app, const Args& args);
Answer use_model(desktop::App& app, const Args& args);
Answer choose_model_file(desktop::App& app, const Args& args);

// Onboarding.
Answer onboarding_models(desktop::App& app, const Args& args);
Answer begin_trial(desktop::App& app, const Args& args);
Answer close_window(desktop::App& app, const Args& args);

// Ends the program as the tray menu's Quit does.
Answer quit_app(desktop::App& app, const Args& args);

// An AppError as a body's failure.
Answer failure_of(const error::AppError& error);

}  // namespace voxlane::commands
