/*
 * Checks how system_locale() picks a language from the environment: a LANGUAGE list goes before
 * LANG, and C or POSIX gives no language. The variables belong to the whole process, so a guard
 * object clears them first and restores them when the case ends.
 */
#include "desktop/linux/system_locale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace desktop {
namespace {

// Sets the locale variables for one case and puts the old values back.
class LocaleEnvironment {
public:
    LocaleEnvironment() {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to empty text, so that the
            // destructor can unset it again.
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    ~LocaleEnvironment() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                setenv(names[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(names[i]);
            }
        }
    }

private:
    static constexpr const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST(SystemLocale, FirstPreferredLanguageThatIsNotCOrPosix) {
    LocaleEnvironment environment;
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(system_locale(), std::optional<std::string>("de_DE.UTF-8"));
    // The first entry of the colon-separated list wins, although LANG is still set.
    setenv("LANGUAGE", "en_GB:de", 1);
    EXPECT_EQ(system_locale(), std::optional<std::string>("en_GB"));
    unsetenv("LANGUAGE");
    setenv("LANG", "C", 1);
    EXPECT_EQ(system_locale(), std::nullopt);
    setenv("LANG", "POSIX", 1);
    EXPECT_EQ(system_locale(), std::nullopt);
}

}  // namespace
}  // namespace desktop
