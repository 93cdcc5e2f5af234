#pragma once

// Wiring the dictation: its worker thread, the runtime's ports, the global
// shortcuts and the tray's cancel item.

#include <desktop/app.hpp>

#include <tl/expected.hpp>

#include <string>

namespace voxlane::dictation {

// Needs AppState and the tray registered. Fails only when the worker thread
// cannot start.
tl::expected<void, std::string> install(desktop::App& app);

}  // namespace voxlane::dictation
