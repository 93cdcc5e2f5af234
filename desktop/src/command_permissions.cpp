/*
 * Decides whether a call may run: the constructor fixes one window label, one origin and a set of
 * command names, and refusal() lets a call through only when all three match.
 */
#include "desktop/command_permissions.hpp"

#include <fmt/format.h>

namespace desktop {

CommandPermissions::CommandPermissions(std::string window_label, std::string origin,
                                       std::vector<std::string> commands)
    : window_label_(std::move(window_label)), origin_(std::move(origin)) {
    commands_.insert(std::make_move_iterator(commands.begin()), std::make_move_iterator(commands.end()));
    // Added whatever list the caller passes, so subscribing to events needs no entry there.
    commands_.emplace(listen_command);
    commands_.emplace(unlisten_command);
}

std::optional<std::string> CommandPermissions::refusal(std::string_view command, std::string_view window_label,
                                                       std::string_view origin) const {
    if (window_label == window_label_ && origin == origin_ && commands_.contains(command)) return std::nullopt;
    return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace desktop
