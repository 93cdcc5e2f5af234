#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// The page's own event commands, granted with the program's commands.
inline constexpr std::string_view listen_command = "plugin:event|listen";
inline constexpr std::string_view unlisten_command = "plugin:event|unlisten";

// Which commands the page may call: only from the one window, only from the
// program's own origin, only the granted names (matched whole and
// case-sensitively). Checked before any command is handled.
class CommandPermissions {
public:
    CommandPermissions(std::string window_label, std::string origin, std::vector<std::string> commands);

    // The refusal text, or none when the call is granted.
    std::optional<std::string> refusal(std::string_view command, std::string_view window_label,
                                       std::string_view origin) const;

private:
    std::string window_label_;
    std::string origin_;
    std::set<std::string, std::less<>> commands_;
};

}  // namespace desktop
