/*
 * Ties the name of each general command to its run mode and body in one constant table, which
 * general_commands hands out for dispatch to search.
 */
#include "commands/bodies.hpp"
#include "commands/groups.hpp"

#include <array>

namespace voxlane::commands {

namespace {

// Only list_input_devices and choose_model_file run as tasks; the others are answered before
// dispatch returns. find stops at the first match, so a second entry with the same name would
// never be reached.
constexpr std::array kGeneral = {
    Command{"app_stamp", RunMode::Sync, app_stamp},
    Command{"system_language", RunMode::Sync, system_language},
    Command{"get_settings", RunMode::Sync, get_settings},
    Command{"set_settings", RunMode::Sync, set_settings},
    Command{"get_status", RunMode::Sync, get_status},
    Command{"subscribe_level", RunMode::Sync, subscribe_level},
    Command{"request_permission", RunMode::Sync, request_permission},
    Command{"open_permission_settings", RunMode::Sync, open_permission_settings},
    Command{"open_link", RunMode::Sync, open_link},
    Command{"suspend_shortcuts", RunMode::Sync, suspend_shortcuts},
    Command{"resume_shortcuts", RunMode::Sync, resume_shortcuts},
    Command{"shortcut_status", RunMode::Sync, shortcut_status},
    Command{"check_shortcut", RunMode::Sync, check_shortcut},
    Command{"toggle_dictation", RunMode::Sync, toggle_dictation},
    Command{"paste_last_again", RunMode::Sync, paste_last_again},
    Command{"list_input_devices", RunMode::Task, list_input_devices},
    Command{"list_models", RunMode::Sync, list_models},
    Command{"download_model", RunMode::Sync, download_model},
    Command{"cancel_download", RunMode::Sync, cancel_download},
    Command{"delete_model", RunMode::Sync, delete_model},
    Command{"use_model", RunMode::Sync, use_model},
    Command{"choose_model_file", RunMode::Task, choose_model_file},
    Command{"onboarding_models", RunMode::Sync, onboarding_models},
    Command{"begin_trial", RunMode::Sync, begin_trial},
    Command{"close_window", RunMode::Sync, close_window},
    Command{"quit_app", RunMode::Sync, quit_app},
};

}  // namespace

// The span refers to a constant with static storage, so the entry pointer that dispatch gives to a
// task stays valid for the whole run.
std::span<const Command> general_commands() { return kGeneral; }

// The error travels as a JSON value in a failed Answer, which run rejects unless that value is a
// plain string.
Answer failure_of(const error::AppError& error) { return Answer::failure(error::command_error_value(error)); }

}  // namespace voxlane::commands
