#pragma once

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace voxlane::login {

// Opening the program at login.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual tl::expected<bool, std::string> is_enabled() = 0;
    virtual tl::expected<void, std::string> set_enabled(bool enabled) = 0;
};

// Brings the item to the wanted state; true when something was changed.
tl::expected<bool, std::string> sync(LoginItem& item, bool wanted);

// The desktop's autostart entry: a .desktop file in the autostart folder that
// starts the program without arguments.
class Autostart final : public LoginItem {
public:
    Autostart(std::filesystem::path autostart_dir, std::filesystem::path program);

    // $XDG_CONFIG_HOME/autostart (or ~/.config/autostart) and this program.
    // With neither variable naming an absolute folder the item has no folder:
    // it reads as off and refuses to be switched on.
    static Autostart for_user();

    // On when the entry is there and the desktop starts it (not Hidden, not
    // switched off through X-GNOME-Autostart-enabled).

    tl::expected<bool, std::string> is_enabled() override;
    tl::expected<void, std::string> set_enabled(bool enabled) override;

    const std::filesystem::path& entry_path() const { return entry_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

// Why the program's path cannot be written in a desktop entry (not UTF-8,
// or holding a control character that no launcher takes back), if so.
std::optional<std::string> entry_refusal(const std::filesystem::path& program);

// The entry's text for a program that entry_refusal lets through: the path
// quoted and escaped as the Desktop Entry Specification asks.
std::string autostart_entry(const std::filesystem::path& program);

// The program file that /proc/self/exe names as `link`. After a package
// upgrade replaced the running file the kernel reads "<path> (deleted)"; the
// entry must name the new file at <path>.
std::filesystem::path program_file(const std::filesystem::path& link);

}  // namespace voxlane::login
