#include "commands/groups.hpp"

namespace voxlane::commands {

std::span<const Command> history_commands() { return {}; }

}  // namespace voxlane::commands
