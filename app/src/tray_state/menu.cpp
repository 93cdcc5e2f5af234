#include "tray_state/menu.hpp"

#include <voxlane_base/overload.hpp>

#include "shortcut/combo.hpp"
#include "strings/fill.hpp"
#include "strings/white_space.hpp"

#include <algorithm>
#include <cctype>

namespace voxlane::tray_state {

namespace {

using voxlane_base::Overload;

using voxlane_core::config::Language;

const Texts kEnglish = {
    {"cancel", "Cancel dictation"},
    {"changelog", "Changelog\u2026"},
    {"errorMicrophoneLost", "microphone lost"},
    {"errorMicrophoneOff", "no sound from the microphone"},
    {"errorNoAccessibility", "Accessibility access is off"},
    {"errorPasteFailed", "the text could not be pasted"},
    {"errorPasteUnsupported", "pasting is not supported here yet"},
    {"errorTranscriptionFailed", "the transcription failed"},
    {"hotkey", "Hotkey: {{hotkey}}"},
    {"language", "Dictation language"},
    {"languageAuto", "Auto-detect"},
    {"languageDe", "Deutsch"},
    {"languageEn", "English"},
    {"model", "Model: {{model}} \u00b7 {{status}}"},
    {"modelFileTitle", "Choose a speech model file"},
    {"modelLoading", "loading"},
    {"modelMissing", "not downloaded"},
    {"modelReady", "ready"},
    {"open", "Open voxlane"},
    {"quit", "Quit voxlane"},
    {"settings", "Settings\u2026"},
    {"stateError", "Error: {{reason}}"},
    {"stateIdle", "Ready"},
    {"stateModelLoading", "Loading the speech model\u2026"},
    {"stateModelMissing", "No speech model yet"},
    {"stateRecording", "Listening\u2026"},
    {"stateTranscribing", "Transcribing\u2026"},
    {"tooltip", "voxlane \u00b7 {{state}}"},
    {"version", "Version {{version}}"},
};

const Texts kGerman = {
    {"cancel", "Diktat abbrechen"},
    {"changelog", "Changelog\u2026"},
    {"errorMicrophoneLost", "Mikrofon getrennt"},
    {"errorMicrophoneOff", "kein Ton vom Mikrofon"},
    {"errorNoAccessibility", "Bedienungshilfen-Zugriff ist aus"},
    {"errorPasteFailed", "der Text konnte nicht eingef\u00fcgt werden"},
    {"errorPasteUnsupported", "Einf\u00fcgen wird hier noch nicht unterst\u00fctzt"},
    {"errorTranscriptionFailed", "die Transkription ist fehlgeschlagen"},
    {"hotkey", "Kurzbefehl: {{hotkey}}"},
    {"language", "Diktiersprache"},
    {"languageAuto", "Automatisch"},
    {"languageDe", "Deutsch"},
    {"languageEn", "English"},
    {"model", "Modell: {{model}} \u00b7 {{status}}"},
    {"modelFileTitle", "Sprachmodell-Datei w\u00e4hlen"},
    {"modelLoading", "wird geladen"},
    {"modelMissing", "nicht heruntergeladen"},
    {"modelReady", "bereit"},
    {"open", "voxlane \u00f6ffnen"},
    {"quit", "voxlane beenden"},
    {"settings", "Einstellungen\u2026"},
    {"stateError", "Fehler: {{reason}}"},
    {"stateIdle", "Bereit"},
    {"stateModelLoading", "Sprachmodell wird geladen\u2026"},
    {"stateModelMissing", "Noch kein Sprachmodell"},
    {"stateRecording", "H\u00f6rt zu\u2026"},
    {"stateTranscribing", "Transkribiert\u2026"},
    {"tooltip", "voxlane \u00b7 {{state}}"},
    {"version", "Version {{version}}"},
};

std::string language_suffix(Language language) {
    switch (language) {
        case Language::De: return "de";
        case Language::En: return "en";
        case Language::Auto: return "auto";
    }
    return "auto";
}

std::string_view error_key(voxlane_core::dictation::ErrorKind kind) {
    using voxlane_core::dictation::ErrorKind;
    switch (kind) {
        case ErrorKind::MicrophoneOff: return "errorMicrophoneOff";
        case ErrorKind::MicrophoneLost: return "errorMicrophoneLost";
        case ErrorKind::NoAccessibility: return "errorNoAccessibility";
        case ErrorKind::PasteUnsupported: return "errorPasteUnsupported";
        case ErrorKind::PasteFailed: return "errorPasteFailed";
        case ErrorKind::TranscriptionFailed: return "errorTranscriptionFailed";
    }
    return "errorPasteFailed";
}

}  // namespace

const Texts& texts(locale::Lang lang) { return lang == locale::Lang::De ? kGerman : kEnglish; }

std::string text(const Texts& table, std::string_view key) {
    auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

std::string id_of(const MenuAction& action) {
    return std::visit(Overload{
                          [](const action::Open&) -> std::string { return "open"; },
                          [](const action::Settings&) -> std::string { return "settings"; },
                          [](const action::Changelog&) -> std::string { return "changelog"; },
                          [](const action::Cancel&) -> std::string { return "cancel"; },
                          [](const action::Language& l) -> std::string { return "language." + language_suffix(l.language); },
                          [](const action::Quit&) -> std::string { return "quit"; },
                      },
                      action);
}

std::optional<MenuAction> action_from_id(std::string_view id) {
    if (id == "open") return action::Open{};
    if (id == "settings") return action::Settings{};
    if (id == "changelog") return action::Changelog{};
    if (id == "cancel") return action::Cancel{};
    if (id == "quit") return action::Quit{};
    if (id == "language.de") return action::Language{Language::De};
    if (id == "language.en") return action::Language{Language::En};
    if (id == "language.auto") return action::Language{Language::Auto};
    return std::nullopt;
}

std::string log_text(const MenuAction& action) {
    return std::visit(Overload{
                          [](const action::Open&) -> std::string { return "Open"; },
                          [](const action::Settings&) -> std::string { return "Settings"; },
                          [](const action::Changelog&) -> std::string { return "Changelog"; },
                          [](const action::Cancel&) -> std::string { return "Cancel"; },
                          [](const action::Language& l) -> std::string {
                              return "Language(" + std::string(voxlane_core::config::log_text(l.language)) + ")";
                          },
                          [](const action::Quit&) -> std::string { return "Quit"; },
                      },
                      action);
}

std::vector<std::string> hotkey_keys(std::string_view shortcut, const KeyLabel& label) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto plus = shortcut.find('+', start);
        const auto piece = strings::trim_white_space(
            shortcut.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        const auto modifier = shortcut::combo::modifier_of(piece);
        if (modifier) {
            out.emplace_back(shortcut::combo::name(*modifier));
        } else {
            out.push_back(label ? label(piece) : std::string(piece));
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return out;
}

std::string line(const TrayState& state, const Texts& table) {
    return std::visit(Overload{
                          [&](const tray_state::Idle&) { return text(table, "stateIdle"); },
                          [&](const tray_state::Recording&) { return text(table, "stateRecording"); },
                          [&](const tray_state::Transcribing&) { return text(table, "stateTranscribing"); },
                          [&](const tray_state::Error& e) {
                              return strings::fill(text(table, "stateError"),
                                                   {{"reason", text(table, error_key(e.kind))}});
                          },
                          [&](const tray_state::ModelLoading&) { return text(table, "stateModelLoading"); },
                          [&](const tray_state::ModelMissing&) { return text(table, "stateModelMissing"); },
                      },
                      state);
}

std::vector<Entry> menu(const Texts& table, const MenuInputs& in) {
    std::string keys;
    for (const auto& key : hotkey_keys(in.hotkey, in.key_label)) keys += (keys.empty() ? "" : "+") + key;

    std::vector<Entry> languages;
    const std::pair<Language, std::string_view> choices[] = {
        {Language::Auto, "languageAuto"}, {Language::De, "languageDe"}, {Language::En, "languageEn"}};
    for (const auto& [language, key] : choices) {
        languages.push_back(Entry{entry::Check{action::Language{language}, text(table, key), language == in.language}});
    }

    std::string_view status = "modelReady";
    if (std::holds_alternative<tray_state::ModelMissing>(in.state)) status = "modelMissing";
    if (std::holds_alternative<tray_state::ModelLoading>(in.state)) status = "modelLoading";

    std::vector<Entry> out;
    out.push_back(Entry{entry::Label{line(in.state, table)}});
    out.push_back(Entry{entry::Label{strings::fill(text(table, "hotkey"), {{"hotkey", keys}})}});
    out.push_back(Entry{entry::Separator{}});
    out.push_back(Entry{entry::Submenu{text(table, "language"), std::move(languages)}});
    out.push_back(Entry{entry::Label{strings::fill(
        text(table, "model"), {{"model", model_label(in.model_name)}, {"status", text(table, status)}})}});
    out.push_back(Entry{entry::Separator{}});
    out.push_back(Entry{entry::Item{action::Open{}, text(table, "open")}});
    out.push_back(Entry{entry::Item{action::Settings{}, text(table, "settings")}});
    out.push_back(Entry{entry::Item{action::Changelog{}, text(table, "changelog")}});
    if (std::holds_alternative<tray_state::Recording>(in.state)) {
        out.push_back(Entry{entry::Item{action::Cancel{}, text(table, "cancel")}});
    }
    out.push_back(Entry{entry::Separator{}});
    out.push_back(Entry{entry::Label{strings::fill(text(table, "version"), {{"version", in.version}})}});
    out.push_back(Entry{entry::Item{action::Quit{}, text(table, "quit")}});
    return out;
}

}  // namespace voxlane::tray_state
