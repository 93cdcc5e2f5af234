#pragma once

#include <string_view>

namespace voxlane_base {

// Names the calling thread for the OS, cut to the 15 bytes Linux allows; a
// failure is ignored (a thread's name never decides whether it runs).
void name_current_thread(std::string_view name);

}  // namespace voxlane_base
