#pragma once

#include <string_view>

namespace voxlane::ipc {

// The label of the one window that hosts the page.
inline constexpr std::string_view kMainWindow = "main";

// The page an opening of the window asks for.
enum class View { Settings, Models, Changelog };

std::string_view json_text(View view);  // "settings", "models", "changelog"
std::string_view log_text(View view);   // "Settings", "Models", "Changelog"

}  // namespace voxlane::ipc
