// Settings, status, permission, link and language commands.

#include "app/app_state.hpp"
#include "glue/put_settings.hpp"
#include "commands/arg_types.hpp"
#include "commands/bodies.hpp"
#include "commands/system_language.hpp"
#include "ipc/settings_payload.hpp"
#include "ipc/status.hpp"
#include "link/link.hpp"
#include "logging/log.hpp"
#include "stamp/stamp.hpp"
#include "status/hub.hpp"

namespace voxlane::commands {

namespace {

using voxlane_permissions::permission::Permission;
using voxlane_permissions::permission::PermissionState;

auto logger() { return logging::module_logger("voxlane::commands"); }

// For the log lines. Everything that is not the microphone reads as Accessibility, so a further
// permission would need its own branch.
std::string_view permission_name(Permission permission) {
    return permission == Permission::Microphone ? "Microphone" : "Accessibility";
}

// For the log; the page gets its text from the ipc layer instead. The switch has no default, which
// lets the compiler warn about a state that is not handled, and the last return covers values
// outside the enum.
std::string_view state_name(PermissionState state) {
    switch (state) {
        case PermissionState::Granted: return "Granted";
        case PermissionState::Denied: return "Denied";
        case PermissionState::NotDetermined: return "NotDetermined";
        case PermissionState::Restricted: return "Restricted";
        case PermissionState::NotNeeded: return "NotNeeded";
    }
    return "NotDetermined";
}

// A payload that cannot be written goes back as the writer's text.
Answer payload_answer(const settings::SettingsView& view) {
    auto payload = ipc::settings_payload(view);
    if (!payload) return Answer::refusal(std::move(payload.error()));
    return Answer::success(std::move(*payload));
}

}  // namespace

// Needs no registered state, so it can answer when the other commands here would refuse.
Answer app_stamp(desktop::App&, const Args&) {
    const auto stamp = stamp::Stamp::current();
    Json out;
    out["version"] = stamp.version;
    out["sha"] = stamp.sha;
    return Answer::success(std::move(out));
}

// Combines the stored system locale with the interface language; the fallbacks for an unknown
// locale are chosen in SystemLanguage::of.
Answer system_language(desktop::App& app, const Args& args) {
    auto state = app.state<app::AppState>();
    if (!state) return Answer::refusal(state_missing("AppState", args.command()));
    return Answer::success(to_json(SystemLanguage::of(state->system_locale(), state->ui_lang())));
}

Answer get_settings(desktop::App& app, const Args& args) {
    auto state = app.state<app::AppState>();
    if (!state) return Answer::refusal(state_missing("AppState", args.command()));
    // The payload is written inside the callback, so the view is used only while with_settings is
    // running.
    return state->with_settings([](settings::Settings& settings) { return payload_answer(settings.view()); });
}

// A config that cannot be read is a refusal, while one that put_settings turns down is a failure
// with an error object. On success the page gets back the settings as applied, not an echo of what
// it sent.
Answer set_settings(desktop::App& app, const Args& args) {
    auto mirror = args.required<ipc::config::Config>("config");
    if (!mirror) return Answer::refusal(std::move(mirror.error()));
    auto applied = glue::put_settings(app, ipc::config::to_record(std::move(*mirror)));
    if (!applied) {
        logger()->warn("settings: refused: {}", applied.error());
        return failure_of(error::AppError::from(applied.error()));
    }
    return payload_answer(*applied);
}

// No snapshot is not an error: the page gets null.
Answer get_status(desktop::App& app, const Args&) {
    auto status = status::snapshot(app);
    if (!status) return Answer::success(nullptr);
    return Answer::success(status::to_json(*status));
}

// The hub is looked up before the channel is read, so a missing hub is what gets reported when
// both are wrong.
Answer subscribe_level(desktop::App& app, const Args& args) {
    auto hub = app.state<status::StatusHub>();
    if (!hub) return Answer::refusal(state_missing("StatusHub", args.command()));
    auto channel = args.channel("channel");
    if (!channel) return Answer::refusal(std::move(channel.error()));
    // Hands the channel over to the hub; the local one must not be used afterwards.
    hub->subscribe_level(std::move(*channel));
    return Answer::success(nullptr);
}

// Reads the permission before the hub, then asks for it and answers with the state the request
// returned.
Answer request_permission(desktop::App& app, const Args& args) {
    auto permission = args.required<Permission>("permission");
    if (!permission) return Answer::refusal(std::move(permission.error()));
    auto hub = app.state<status::StatusHub>();
    if (!hub) return Answer::refusal(state_missing("StatusHub", args.command()));
    const PermissionState state = hub->permissions().request(*permission);
    logger()->info("status: requested {}, now {}", permission_name(*permission), state_name(state));
    // Must follow the request, so that a status read because of this call already reflects it.
    status::changed(app);
    return Answer::success(Json(std::string(ipc::status::json_text(state))));
}

// Checks the hub before the argument, the reverse of request_permission, so with both missing the
// two commands refuse with different texts.
Answer open_permission_settings(desktop::App& app, const Args& args) {
    auto hub = app.state<status::StatusHub>();
    if (!hub) return Answer::refusal(state_missing("StatusHub", args.command()));
    auto permission = args.required<Permission>("permission");
    if (!permission) return Answer::refusal(std::move(permission.error()));
    auto opened = hub->permissions().open_settings(*permission);
    // A pane that cannot be opened is logged and goes back as an error object, not as a refusal.
    if (!opened) {
        logger()->warn("status: cannot open the pane of {}: {}", permission_name(*permission), opened.error());
        return failure_of(error::AppError::from(opened.error()));
    }
    return Answer::success(nullptr);
}

// A null answer says that the launch was accepted, not that the link is open: a later failure
// shows up in the log alone.
Answer open_link(desktop::App&, const Args& args) {
    auto url = args.required<std::string>("url");
    if (!url) return Answer::refusal(std::move(url.error()));
    // The launch itself finishes on the main loop and logs its own failure.
    auto opened = link::open(*url);
    if (!opened) {
        logger()->warn("link: not opened: {}", opened.error());
        return failure_of(error::AppError::from(opened.error()));
    }
    return Answer::success(nullptr);
}

}  // namespace voxlane::commands
