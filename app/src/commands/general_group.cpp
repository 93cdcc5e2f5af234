#include "commands/groups.hpp"

namespace voxlane::commands {

std::span<const Command> general_commands() { return {}; }

}  // namespace voxlane::commands
