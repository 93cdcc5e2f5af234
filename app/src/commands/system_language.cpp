/*
 * Works out the languages to offer from the system locale and the interface language, and writes
 * them as JSON for the page.
 */
#include "commands/system_language.hpp"

namespace voxlane::commands {

SystemLanguage SystemLanguage::of(const std::optional<std::string>& system_locale, locale::Lang ui) {
    const auto known = locale::known(system_locale ? std::optional<std::string_view>(*system_locale) : std::nullopt);
    SystemLanguage out;
    out.locale = system_locale;
    // Without a known language the two fallbacks differ: system becomes En, while dictation below
    // becomes "auto".
    out.system = known.value_or(locale::Lang::En);
    out.ui = ui;
    out.dictation = known ? std::string(locale::json_text(*known)) : "auto";
    return out;
}

nlohmann::ordered_json to_json(const SystemLanguage& language) {
    nlohmann::ordered_json out;
    // A missing locale is written as null, so the key is present either way.
    out["locale"] = language.locale ? nlohmann::ordered_json(*language.locale) : nlohmann::ordered_json(nullptr);
    out["system"] = std::string(locale::json_text(language.system));
    out["ui"] = std::string(locale::json_text(language.ui));
    out["dictation"] = language.dictation;
    return out;
}

}  // namespace voxlane::commands
