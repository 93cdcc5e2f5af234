#pragma once

// The languages the page starts from: the system's locale, and what the
// interface and the dictation use by default.

#include "locale/locale.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace voxlane::commands {

struct SystemLanguage {
    std::optional<std::string> locale;
    locale::Lang system = locale::Lang::En;
    locale::Lang ui = locale::Lang::En;
    std::string dictation;  // "de", "en" or "auto"

    static SystemLanguage of(const std::optional<std::string>& system_locale, locale::Lang ui);
    bool operator==(const SystemLanguage&) const = default;
};

// {"locale":…|null,"system":…,"ui":…,"dictation":…}
nlohmann::ordered_json to_json(const SystemLanguage& language);

}  // namespace voxlane::commands
