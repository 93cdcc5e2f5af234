#include "voxlane_paste/accessibility.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using voxlane_paste::accessibility::TrustCheck;

// Sets $DISPLAY for one scope and puts the old value back.
class DisplayVariable {
public:
    DisplayVariable() {
        if (const char* value = std::getenv("DISPLAY")) saved_ = value;
    }
    ~DisplayVariable() {
        if (saved_) {
            setenv("DISPLAY", saved_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    void set(const std::string& value) { setenv("DISPLAY", value.c_str(), 1); }

private:
    std::optional<std::string> saved_;
};

// The answer is sought once per display; a display that did not open is
// sought again, one that answered is not, whatever its answer.
TEST(TrustCheck, AsksTheServerOnlyWhenTheAnswerCanHaveChanged) {
    struct Step {
        const char* display;
        bool trusted;
        const char* probed;  // the display the server was asked about, or nullptr
    };
    const std::vector<Step> steps = {
        {":1", true, ":1"},
        {":1", true, nullptr},
        {":1", true, nullptr},
        {":2", false, ":2"},
        {":2", false, nullptr},
        {":down", false, ":down"},
        {":down", false, ":down"},
        {":1", true, ":1"},
        {":1", true, nullptr},
    };
    const std::map<std::string, std::optional<bool>> servers = {{":1", true}, {":2", false}, {":down", std::nullopt}};
    std::vector<std::string> probed;
    TrustCheck check([&](const std::string& name) {
        probed.push_back(name);
        return servers.at(name);
    });
    DisplayVariable display;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.display);
        const std::size_t before = probed.size();
        display.set(step.display);
        EXPECT_EQ(check.trusted(), step.trusted);
        if (step.probed) {
            ASSERT_EQ(probed.size(), before + 1);
            EXPECT_EQ(probed.back(), step.probed);
        } else {
            EXPECT_EQ(probed.size(), before);
        }
    }
}

}  // namespace
