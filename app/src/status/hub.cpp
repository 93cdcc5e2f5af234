#include "status/hub.hpp"

#include "app/app_state.hpp"
#include "model_file/model_file.hpp"
#include "logging/log.hpp"
#include "tray_state/menu.hpp"
#include "tray_state/tray_state.hpp"

#include <voxlane_base/json.hpp>

#include <fmt/format.h>

namespace voxlane::status {

namespace {

auto logger() { return logging::module_logger("voxlane::status"); }

using voxlane_permissions::permission::Permission;

nlohmann::ordered_json dictation_json(const Status& status) {
    namespace st = voxlane_core::dictation::state;
    nlohmann::ordered_json out;
    if (status.engine_damaged && std::holds_alternative<st::Idle>(status.dictation)) {
        out["state"] = "error";
        out["error"] = error::to_json(engine_damaged_error(*status.engine_damaged));
        return out;
    }
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, st::Idle>) out["state"] = "idle";
            if constexpr (std::is_same_v<T, st::Arming>) out["state"] = "arming";
            if constexpr (std::is_same_v<T, st::Finalizing>) out["state"] = "finalizing";
            if constexpr (std::is_same_v<T, st::Pasting>) out["state"] = "pasting";
            if constexpr (std::is_same_v<T, st::Recording>) {
                out["state"] = "recording";
                out["mode"] = s.mode == voxlane_core::dictation::Mode::Hold ? "hold" : "toggle";
            }
            if constexpr (std::is_same_v<T, st::Error>) {
                out["state"] = "error";
                out["error"] = error::to_json(dictation_error(s.kind, s.pasted));
            }
        },
        status.dictation);
    return out;
}

}  // namespace

error::AppError dictation_error(voxlane_core::dictation::ErrorKind kind, bool pasted) {
    using voxlane_core::dictation::ErrorKind;
    std::string_view detail;
    switch (kind) {
        case ErrorKind::MicrophoneOff: detail = "the microphone delivers only silence"; break;
        case ErrorKind::MicrophoneLost: detail = "the microphone was lost while recording"; break;
        case ErrorKind::NoAccessibility: detail = "the paste needs Accessibility"; break;
        case ErrorKind::PasteUnsupported: detail = "pasting is not built for this OS"; break;
        case ErrorKind::PasteFailed: detail = "the clipboard or the keystroke failed"; break;
        case ErrorKind::TranscriptionFailed: detail = "the transcriber failed"; break;
    }
    auto error = error::AppError::make(error::dictation_kind(kind), detail);
    // The page's text for a loss says what became of the take.
    if (kind == ErrorKind::MicrophoneLost && !pasted) error.message_key = "errors.microphoneLostNothingPasted";
    return error;
}

error::AppError engine_damaged_error(const std::filesystem::path& folder) {
    auto error = error::AppError::make(error::AppErrorKind::TranscriptionFailed,
                                       fmt::format("the speech engine in {} is missing or damaged", folder.string()));
    error.message_key = "errors.engineDamaged";
    return std::move(error).with("folder", folder.string());
}

nlohmann::ordered_json to_json(const Status& status) {
    nlohmann::ordered_json out;
    out["dictation"] = dictation_json(status);
    nlohmann::ordered_json checks;
    checks["microphone"] = std::string(ipc::status::json_text(status.microphone));
    checks["accessibility"] = std::string(ipc::status::json_text(status.accessibility));
    checks["model"] = nlohmann::ordered_json{{"state", std::string(ipc::status::json_text(status.model))},
                                             {"name", status.model_name}};
    out["checks"] = std::move(checks);
    out["hotkey"] = status.hotkey;
    out["pasteLastHotkey"] = status.paste_last_hotkey ? nlohmann::ordered_json(*status.paste_last_hotkey) : nullptr;
    out["shortcuts"] = ipc::to_json(status.shortcuts);
    if (status.last) {
        const auto& l = status.last->latency;
        out["last"] = nlohmann::ordered_json{{"text", status.last->text},
                                             {"latency",
                                              nlohmann::ordered_json{{"audioMs", l.audio_ms},
                                                                     {"speechMs", l.speech_ms},
                                                                     {"decodeMs", l.decode_ms},
                                                                     {"pasteMs", l.paste_ms},
                                                                     {"rtf", voxlane_base::json::float_value(l.rtf)}}}};
    } else {
        out["last"] = nullptr;
    }
    out["trayAvailable"] = status.tray_available;
    out["soundSettings"] = status.sound_settings;
    out["session"] = std::string(ipc::session_text(status.session));
    out["paste"] = ipc::paste_json(status.session);
    if (status.input_fallback) out["inputFallback"] = *status.input_fallback;
    return out;
}

model::Live StatusHub::live() {
    std::lock_guard lock(live_mutex_);
    return live_;
}

void StatusHub::apply(const Change& change) {
    std::lock_guard lock(live_mutex_);
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, change::Show>) {
                live_.dictation = c.dictation;
                live_.model = c.model;
            } else if constexpr (std::is_same_v<T, change::Last>) {
                live_.last = c.last;
            } else if constexpr (std::is_same_v<T, change::InputFallback>) {
                live_.input_fallback = c.saved;
            } else if constexpr (std::is_same_v<T, change::OwnLoaded>) {
                live_.own_failed.reset();
                live_.own_loaded = c.path;
            } else if constexpr (std::is_same_v<T, change::TrayHost>) {
                live_.tray_available = c.present;
            } else if constexpr (std::is_same_v<T, change::EngineDamaged>) {
                live_.engine_damaged = c.folder;
            } else {
                live_.own_loaded.reset();
                live_.own_failed = c.path;
            }
        },
        change);
}

void StatusHub::subscribe_level(std::shared_ptr<desktop::Channel> channel) {
    std::shared_ptr<desktop::Channel> previous;
    std::lock_guard lock(level_mutex_);
    previous = std::exchange(level_, std::move(channel));
}

void StatusHub::send_level(float dbfs) {
    std::lock_guard lock(level_mutex_);
    if (!level_) return;
    std::string body = "{\"dbfs\":";
    body += voxlane_base::json::float_value(dbfs).dump();
    body += '}';
    if (!level_->send(std::move(body))) level_.reset();
}

bool StatusHub::level_subscribed() {
    std::lock_guard lock(level_mutex_);
    return level_ != nullptr;
}

std::optional<Status> snapshot(desktop::App& app) {
    auto hub = app.state<StatusHub>();
    if (!hub) return std::nullopt;
    const auto config = app::config_of(app);
    ipc::ShortcutStatus shortcuts;
    if (hub->hooks().shortcuts) shortcuts = hub->hooks().shortcuts(app);
    auto live = hub->live();

    Status status;
    status.model_name = config.dictation.model_path ? model_file::name(config.dictation)
                                                    : tray_state::model_label(config.dictation.model);
    status.dictation = live.dictation;
    status.microphone = hub->permissions().status(Permission::Microphone);
    status.accessibility = hub->permissions().status(Permission::Accessibility);
    status.model = live.model;
    const tray_state::KeyLabel label = [&labels = hub->key_labels()](std::string_view key) { return labels.label(key); };
    status.hotkey = tray_state::hotkey_keys(config.dictation.hotkey, label);
    if (config.dictation.paste_last_hotkey) {
        status.paste_last_hotkey = tray_state::hotkey_keys(*config.dictation.paste_last_hotkey, label);
    }
    status.shortcuts = std::move(shortcuts);
    status.last = std::move(live.last);
    status.tray_available = live.tray_available;
    status.sound_settings = hub->permissions().has_settings(Permission::Microphone);
    status.input_fallback = std::move(live.input_fallback);
    status.engine_damaged = std::move(live.engine_damaged);
    if (hub->hooks().session) status.session = hub->hooks().session(app);
    // No X11 check on Wayland (it would ask XWayland): the paste method tells.
    if (status.session.session == desktop::SessionKind::Wayland) {
        status.accessibility = status.session.ready ? voxlane_permissions::permission::PermissionState::Granted
                                                    : voxlane_permissions::permission::PermissionState::Denied;
    }
    return status;
}

void changed(desktop::App& app) {
    auto hub = app.state<StatusHub>();
    if (!hub) return;
    std::lock_guard order(hub->emit_order());
    auto status = snapshot(app);
    if (!status) return;
    if (auto sent = app.emit("status-changed", to_json(*status).dump()); !sent) {
        logger()->warn("status: cannot tell the UI: {}", sent.error());
    }
    if (hub->hooks().after_changed) hub->hooks().after_changed(app);
}

void update(desktop::App& app, Change change) {
    auto hub = app.state<StatusHub>();
    if (!hub) return;
    hub->apply(change);
    changed(app);
}

void send_level(desktop::App& app, float dbfs) {
    if (auto hub = app.state<StatusHub>()) hub->send_level(dbfs);
}

}  // namespace voxlane::status
