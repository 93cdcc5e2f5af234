#include "voxlane_permissions/platform.hpp"

#include "voxlane_permissions/sound_settings.hpp"

#include "voxlane_paste/accessibility.hpp"

#include <cstdlib>

namespace voxlane_permissions::platform {

namespace {

// Linux: any process may record (the sound server decides, not a grant) and
// any X client may send key strokes through XTEST. The microphone's settings
// are the desktop's sound settings, where one is installed.
class LinuxPlatform final : public Platform {
public:
    bool microphone_needs_grant() override { return false; }
    std::optional<std::int64_t> microphone_authorization() override { return std::nullopt; }
    void ask_for_microphone() override {}

    bool accessibility_needs_grant() override { return false; }
    // Asked once a second while the window shows: kept rather than a new
    // X connection each time.
    bool accessibility_trusted() override { return trust_.trusted(); }
    bool request_accessibility() override { return voxlane_paste::accessibility::request_accessibility(); }

    std::optional<std::vector<std::string>> settings_command(permission::Permission permission) override {
        if (permission != permission::Permission::Microphone) return std::nullopt;
        // Read each time: a settings program installed meanwhile counts.
        return sound_settings::find(variable("PATH"), variable("XDG_CURRENT_DESKTOP"));
    }
    tl::expected<void, std::string> start_opener(const std::vector<std::string>& command) override {
        return sound_settings::start(command);
    }

private:
    static std::string_view variable(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    }

    voxlane_paste::accessibility::TrustCheck trust_;
};

}  // namespace

std::unique_ptr<Platform> system_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace voxlane_permissions::platform
