#pragma once

// The runtime's modules name the program's clock (kept in base) here.

#include <voxlane_base/clock.hpp>

namespace voxlane::threads {
namespace clock = voxlane_base::clock;
}  // namespace voxlane::threads
