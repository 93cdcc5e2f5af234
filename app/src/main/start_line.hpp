#pragma once

namespace voxlane::main {

// The line every log begins with: the build, and whether the single-instance
// guard is off. Written the moment the log is open, so that a program ended
// at any point afterwards leaves it behind.
void write_start_line();

}  // namespace voxlane::main
