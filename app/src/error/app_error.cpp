#include "error/app_error.hpp"

#include "shortcut/combo.hpp"

#include <array>

namespace voxlane::error {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, kind_count> kind_names{
    "invalidSettings",
    "settingsNotSaved",
    "shortcutNoModifier",
    "shortcutInvalid",
    "shortcutDuplicate",
    "shortcutInUse",
    "shortcutRefused",
    "microphoneOff",
    "microphoneLost",
    "noAccessibility",
    "pasteUnsupported",
    "pasteFailed",
    "transcriptionFailed",
    "permissionPaneUnsupported",
    "permissionPaneFailed",
    "linkNotOpened",
    "modelUnknown",
    "modelBusy",
    "modelActive",
    "modelNotReady",
    "modelNoSpace",
    "modelNetwork",
    "modelChecksum",
    "modelDownloadFailed",
    "modelDiskFailed",
    "devicesUnavailable",
    "historyUnavailable",
    "historyFailed",
    "historyReadOnly",
    "historyNoKey",
    "historyKeyDenied",
    "historyKeyStore",
    "historyItemUnreadable",
    "historyLocked",
    "historyWrongPassphrase",
    "historyTooManyAttempts",
    "historyPassphraseTooShort",
    "historyNoPassphrase",
    "historyPassphraseSet",
    "historyNotEncrypted",
    "historyNotFound",
    "historyNoAudio",
    "historyBusy",
    "historyCancelled",
    "historyNoSpeech",
};

AppErrorKind kind_at(std::size_t index) { return static_cast<AppErrorKind>(index); }

}  // namespace

std::string_view name(AppErrorKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

AppErrorKind dictation_kind(voxlane_core::dictation::ErrorKind kind) {
    return kind_at(static_cast<std::size_t>(AppErrorKind::MicrophoneOff) + static_cast<std::size_t>(kind));
}

std::string megabytes_text(std::uint64_t bytes) {
    constexpr std::uint64_t mb = 1'000'000;
    return std::to_string(bytes / mb + (bytes % mb != 0 ? 1 : 0));
}

AppError AppError::make(AppErrorKind kind, std::string_view detail) {
    return AppError{kind, fmt::format("errors.{}", name(kind)), {}, std::string(detail)};
}

AppError AppError::with(std::string_view key, std::string value) && {
    params.insert_or_assign(std::string(key), std::move(value));
    return std::move(*this);
}

AppError& AppError::with(std::string_view key, std::string value) & {
    params.insert_or_assign(std::string(key), std::move(value));
    return *this;
}

AppError AppError::from_model_error(voxlane_models::error::Error error) {
    namespace me = voxlane_models::error;
    const std::string detail = me::to_string(error);
    AppErrorKind kind = AppErrorKind::ModelDownloadFailed;  // Status, Refused, TooLarge, Cancelled
    if (error.is<me::Io>()) kind = AppErrorKind::ModelDiskFailed;
    if (error.is<me::Network>()) kind = AppErrorKind::ModelNetwork;
    if (error.is<me::Checksum>()) kind = AppErrorKind::ModelChecksum;
    if (error.is<me::NoSpace>()) kind = AppErrorKind::ModelNoSpace;
    AppError out = make(kind, detail);
    if (const auto* space = error.get<me::NoSpace>()) {
        out.with("needed", megabytes_text(space->needed)).with("available", megabytes_text(space->available));
    }
    return out;
}

AppError AppError::from(link::LinkError error) { return make(AppErrorKind::LinkNotOpened, link::to_string(error)); }

AppError AppError::from(shortcut::error::ShortcutError error) {
    const auto kind = kind_at(static_cast<std::size_t>(AppErrorKind::ShortcutNoModifier) + error.index());
    return make(kind, shortcut::error::to_string(error)).with("shortcut", shortcut::combo::readable(error.shortcut()));
}

AppError AppError::from(settings::UpdateError error) {
    if (auto* shortcut = std::get_if<shortcut::error::ShortcutError>(&error.value)) return from(std::move(*shortcut));
    if (const auto* core = std::get_if<voxlane_core::Error>(&error.value)) {
        if (const auto* invalid = std::get_if<voxlane_core::InvalidConfig>(&core->kind())) {
            return make(AppErrorKind::InvalidSettings, fmt::format("{}: {}", invalid->path, invalid->message))
                .with("field", invalid->path);
        }
        return make(AppErrorKind::InvalidSettings, voxlane_core::to_string(*core));
    }
    return make(AppErrorKind::SettingsNotSaved, settings::to_string(error));
}

AppError AppError::from(voxlane_permissions::error::PermissionError error) {
    const auto kind =
        error.is_no_settings_pane() ? AppErrorKind::PermissionPaneUnsupported : AppErrorKind::PermissionPaneFailed;
    return make(kind, voxlane_permissions::error::to_string(error));
}

Json to_json(const AppError& error) {
    Json params = Json::object();
    for (const auto& [key, value] : error.params) params[key] = value;
    return Json{{"kind", name(error.kind)}, {"messageKey", error.message_key}, {"params", params}, {"detail", error.detail}};
}

Json command_error_value(const AppError& error) {
    // A detail can quote outside bytes (a path that is not UTF-8); they are
    // replaced so that the page still gets the error's kind and text.
    return Json::parse(to_json(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace voxlane::error
