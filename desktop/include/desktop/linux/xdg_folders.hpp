#pragma once

#include "desktop/error.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::xdg {

// The program's folder name under each XDG base folder.
inline constexpr std::string_view app_folder_name = "com.velkorin.voxlane";

// Reads one environment variable; none when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// Where the folders are, without creating anything. A relative XDG value is
// ignored, as the base-directory rules ask.
std::filesystem::path config_folder_path(const Environment& env = process_environment);  // settings
std::filesystem::path data_folder_path(const Environment& env = process_environment);    // history, models
std::filesystem::path state_folder_path(const Environment& env = process_environment);   // log
// $XDG_RUNTIME_DIR/com.velkorin.voxlane, or
// $XDG_CACHE_HOME/com.velkorin.voxlane/runtime when the session has no
// runtime folder.
std::filesystem::path runtime_folder_path(const Environment& env = process_environment);

// Creates the folder (and missing parents) and makes sure the last part is a
// real folder of this user with mode 0700; a folder that belongs to someone
// else, or a link, is refused rather than used.
tl::expected<std::filesystem::path, Error> ensure_private_folder(const std::filesystem::path& folder);

// The four folders above, created and private.
tl::expected<std::filesystem::path, Error> config_folder();
tl::expected<std::filesystem::path, Error> data_folder();
tl::expected<std::filesystem::path, Error> state_folder();
tl::expected<std::filesystem::path, Error> runtime_folder();

}  // namespace desktop::xdg
