#pragma once

// The one error that reaches the front end: a kind whose name is the key of
// the front end's text, named parameters for that text, and the English
// detail for logs.

#include "shortcut/error.hpp"
#include "link/link.hpp"
#include "settings/update_error.hpp"

#include "voxlane_core/dictation.hpp"
#include "voxlane_history/error.hpp"
#include "voxlane_models/error.hpp"
#include "voxlane_permissions/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>


namespace voxlane::error {

enum class AppErrorKind : std::uint8_t {
    InvalidSettings,
    SettingsNotSaved,
    ShortcutNoModifier,
    ShortcutInvalid,
    ShortcutDuplicate,
    ShortcutInUse,
    ShortcutRefused,
    MicrophoneOff,
    MicrophoneLost,
    NoAccessibility,
    PasteUnsupported,
    PasteFailed,
    TranscriptionFailed,
    PermissionPaneUnsupported,
    PermissionPaneFailed,
    LinkNotOpened,
    ModelUnknown,
    ModelBusy,
    ModelActive,
    ModelNotReady,
    ModelNoSpace,
    ModelNetwork,
    ModelChecksum,
    ModelDownloadFailed,
    ModelDiskFailed,
    DevicesUnavailable,
    HistoryUnavailable,
    HistoryFailed,
    HistoryReadOnly,
    HistoryNoKey,
    HistoryKeyDenied,
    HistoryKeyStore,
    HistoryItemUnreadable,
    HistoryLocked,
    HistoryWrongPassphrase,
    HistoryTooManyAttempts,
    HistoryPassphraseTooShort,
    HistoryNoPassphrase,
    HistoryPassphraseSet,
    HistoryNotEncrypted,
    HistoryNotFound,
    HistoryNoAudio,
    HistoryBusy,
    HistoryCancelled,
    HistoryNoSpeech,
};

inline constexpr std::size_t kind_count = 45;

// The kind's JSON string, also the last part of its message key.
std::string_view name(AppErrorKind kind);

// The kind shown for a dictation error of the status record.
AppErrorKind dictation_kind(voxlane_core::dictation::ErrorKind kind);

struct AppError {
    AppErrorKind kind;
    std::string message_key;                   // "errors." + name(kind)
    std::map<std::string, std::string> params;  // ascending key order
    std::string detail;                         // English, for logs only

    static AppError make(AppErrorKind kind, std::string_view detail);

    // Sets a parameter (a second call with the same key replaces it).
    AppError with(std::string_view key, std::string value) &&;
    AppError& with(std::string_view key, std::string value) &;

    static AppError from_model_error(voxlane_models::error::Error error);
    static AppError from(link::LinkError error);
    static AppError from(shortcut::error::ShortcutError error);
    static AppError from(settings::UpdateError error);
    static AppError from(voxlane_permissions::error::PermissionError error);
    static AppError from(voxlane_history::error::HistoryError error);

    bool operator==(const AppError&) const = default;
};

// {"kind":…,"messageKey":…,"params":{…},"detail":…}
nlohmann::ordered_json to_json(const AppError& error);

// A failing command's error value: the JSON form, with any byte that is
// not UTF-8 text replaced.
nlohmann::ordered_json command_error_value(const AppError& error);

// Byte counts shown in megabytes of 1,000,000, rounded up.
std::string megabytes_text(std::uint64_t bytes);

}  // namespace voxlane::error
