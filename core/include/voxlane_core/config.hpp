#pragma once

#include "voxlane_core/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voxlane_core::config {

// The dictation language; its JSON text is also the code handed to the
// transcriber ("auto" asks it to detect the language).
enum class Language { De, En, Auto };

std::string_view json_text(Language language);  // "de", "en", "auto"
std::string_view log_text(Language language);   // "De", "En", "Auto"

namespace ui {

enum class UiLanguage { System, En, De };
enum class Theme { System, Light, Dark };

std::string_view json_text(UiLanguage language);  // "system", "en", "de"
std::string_view json_text(Theme theme);          // "system", "light", "dark"
std::string_view log_text(Theme theme);           // "System", "Light", "Dark"

struct UiConfig {
    UiLanguage language = UiLanguage::System;
    Theme theme = Theme::System;
    bool open_at_login = false;
    bool onboarding_done = false;

    bool operator==(const UiConfig&) const = default;
};

}  // namespace ui

struct AudioConfig {
    // Text form of a device id; none means the system's default input.
    std::optional<std::string> input_device;

    bool operator==(const AudioConfig&) const = default;
};

struct VadConfig {
    float margin_db = 9.0f;
    float min_level_db = -60.0f;
    std::uint32_t floor_fall_ms = 200;
    std::uint32_t floor_rise_ms = 5000;

    bool operator==(const VadConfig&) const = default;
};

struct SegmenterConfig {
    std::uint32_t onset_frames = 3;
    std::uint32_t pre_roll_ms = 300;
    std::uint32_t post_roll_ms = 300;
    std::uint32_t pause_ms = 900;
    std::uint32_t no_speech_ms = 8000;
    std::uint32_t max_ms = 30000;
    std::uint32_t dead_input_ms = 1000;

    bool operator==(const SegmenterConfig&) const = default;
};

struct DictationConfig {
    // Alt+Space opens the window menu or the launcher on the common desktops.
    std::string hotkey = "Ctrl+Alt+Space";
    std::uint32_t hold_ms = 300;
    bool auto_stop = true;
    Language language = Language::Auto;
    std::uint32_t partial_ms = 1000;
    bool restore_clipboard = true;
    std::uint32_t restore_delay_ms = 250;
    std::uint32_t cancel_notice_ms = 2000;
    std::string model = "large-v3-turbo-q5_0";
    std::optional<std::filesystem::path> model_path;
    std::uint32_t model_unload_min = 30;
    std::optional<std::string> paste_last_hotkey;
    std::string vocabulary;

    static DictationConfig default_config() { return {}; }
    bool operator==(const DictationConfig&) const = default;
};

struct HistoryConfig {
    bool enabled = true;
    std::optional<std::uint32_t> limit = 100;  // none: unlimited
    bool encrypt = false;
    bool keep_audio = false;

    bool operator==(const HistoryConfig&) const = default;
};

// Why a JSON value could not be read into, or written from, the record.
struct JsonError {
    std::string message;
    bool operator==(const JsonError&) const = default;
};

// The settings record. A plain value: copied freely, compared field by field.
struct Config {
    std::uint32_t version = 1;
    AudioConfig audio;
    VadConfig vad;
    SegmenterConfig segmenter;
    DictationConfig dictation;
    HistoryConfig history;
    ui::UiConfig ui;

    static Config default_config() { return {}; }

    // The first rule the record breaks, as Error::invalid_config; never alters the record.
    tl::expected<void, Error> validate() const;

    tl::expected<nlohmann::ordered_json, JsonError> serialize() const;
    static tl::expected<Config, JsonError> deserialize(const nlohmann::ordered_json& value);

    // The settings file's text: two-space indentation, one member per line.
    tl::expected<std::string, JsonError> to_pretty_text() const;

    bool operator==(const Config&) const = default;
};

}  // namespace voxlane_core::config
