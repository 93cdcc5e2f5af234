#pragma once

#include <string_view>

namespace voxlane::ipc {

// The page an opening of the window asks for.
enum class View { Settings, Models, Changelog };

std::string_view json_text(View view);  // "settings", "models", "changelog"
std::string_view log_text(View view);   // "Settings", "Models", "Changelog"

}  // namespace voxlane::ipc
