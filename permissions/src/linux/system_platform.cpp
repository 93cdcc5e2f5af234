#include "voxlane_permissions/platform.hpp"

#include "voxlane_paste/accessibility.hpp"

namespace voxlane_permissions::platform {

namespace {

// Linux: any process may record (the sound server decides, not a grant) and
// any X client may send key strokes through XTEST; there is no pane to open.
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

    std::optional<std::string> settings_pane(permission::Permission) override { return std::nullopt; }
    tl::expected<error::ExitStatus, std::string> run_opener(const std::string&) override {
        return tl::unexpected(std::string("this system has no settings opener"));
    }

private:
    voxlane_paste::accessibility::TrustCheck trust_;
};

}  // namespace

std::unique_ptr<Platform> system_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace voxlane_permissions::platform
