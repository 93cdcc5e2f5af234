#pragma once

// The runtime's modules name the program's channel (kept in base) here.

#include <voxlane_base/channel.hpp>

namespace voxlane::threads {
namespace channel = voxlane_base::channel;
}  // namespace voxlane::threads
