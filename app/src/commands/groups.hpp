#pragma once

// The command table is made of two groups: the history commands and all the
// others. Each group lives in its own file.

#include "commands/dispatch.hpp"

#include <span>

namespace voxlane::commands {

std::span<const Command> general_commands();
std::span<const Command> history_commands();

// The page's one entry: the general group, then the history group.
bool invoke_handler(desktop::App& app, const desktop::Invocation& call);

}  // namespace voxlane::commands
